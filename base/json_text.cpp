#include "base/json_text.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace quillora::base {

namespace {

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
  return ascii || is_valid_utf8(text);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!valid_text(text)) {
    append_json_string(out, decode_lossy(text));
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  append_escaped(out, text, 1);
  out += '"';
}

void append_nested_json_string(std::string& out, std::string_view text) {
  if (!valid_text(text)) {
    append_nested_json_string(out, decode_lossy(text));
    return;
  }
  out.reserve(out.size() + text.size() + 4);
  out += "\\\"";
  append_escaped(out, text, 2);
  out += "\\\"";
}

}  // namespace quillora::base
