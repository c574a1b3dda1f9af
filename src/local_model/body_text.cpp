#include "local_model/body_text.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace quillora::local_model {

namespace {

struct Slot {
  const nlohmann::json* node;
  const std::function<void(std::string&)>* write;
};

void append_value(std::string& out, const nlohmann::json& value, const Slot& slot) {
  if (&value == slot.node) {
    (*slot.write)(out);
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      append_value(out, member, slot);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_value(out, element, slot);
    }
    out += ']';
  } else if (value.is_string()) {
    append_json_string(out, value.get_ref<const std::string&>());
  } else {
    out += value.dump();
  }
}

// Bytes a JSON string holds as they are.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte < 256; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

// The escape of one byte that is not plain.
std::string_view escape_of(unsigned char byte, std::array<char, 8>& room) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      room = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF], 0, 0};
      return {room.data(), 6};
    }
  }
}

// Escapes `text` (valid UTF-8) `levels` times, 1 or 2, without quotes:
// plain runs are copied once whatever the level, since escaping leaves
// them as they are.
void append_escaped(std::string& out, std::string_view text, int levels) {
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kPlain[byte]) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    std::array<char, 8> room{};
    const std::string_view once = escape_of(byte, room);
    if (levels == 1) {
      out += once;
    } else {
      append_escaped(out, once, levels - 1);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

bool valid_text(std::string_view text) {
  const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii || base::is_valid_utf8(text);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!valid_text(text)) {
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  append_escaped(out, text, 1);
  out += '"';
}

void append_nested_json_string(std::string& out, std::string_view text) {
  if (!valid_text(text)) {
    // Rare: the replacement of bad bytes is the library's; escape its text.
    std::string once;
    append_json_string(once, text);
    append_escaped(out, once, 1);
    return;
  }
  out.reserve(out.size() + text.size() + 4);
  out += "\\\"";
  append_escaped(out, text, 2);
  out += "\\\"";
}

std::string compact_text(const nlohmann::json& value) { return compact_text(value, nullptr, {}); }

std::string compact_text(const nlohmann::json& value, const nlohmann::json* slot,
                         const std::function<void(std::string&)>& write_slot) {
  std::string out;
  append_value(out, value, Slot{slot, &write_slot});
  return out;
}

}  // namespace quillora::local_model
