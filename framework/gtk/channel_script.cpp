#include "framework/gtk/channel_script.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/json.h"
#include "base/json_text.h"

namespace quillora::framework::gtk {

namespace {

bool is_byte(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 0xFF;
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= 0 && number <= 0xFF;
  }
  return false;
}

bool is_byte_array(const nlohmann::ordered_json& value) {
  return value.is_array() && !value.empty() && std::all_of(value.begin(), value.end(), is_byte);
}

// Bytes a JavaScript string literal in double quotes holds as they are.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x7F; ++byte) plain[static_cast<std::size_t>(byte)] = byte != '"' && byte != '\\';
  return plain;
}();

// A string literal whose characters are the bytes' values (U+0000 to
// U+00FF), written in UTF-8 as the script is.
template <typename Bytes, typename Byte>
void append_byte_string(std::string& out, const Bytes& bytes, Byte byte_of) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() + bytes.size() / 8 + 2);
  out += '"';
  for (const auto& element : bytes) {
    const auto byte = static_cast<unsigned char>(byte_of(element));
    if (kPlain[byte]) {
      out += static_cast<char>(byte);
    } else if (byte >= 0x80) {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  out += '"';
}

}  // namespace

void append_page_value(std::string& out, const nlohmann::ordered_json& value, std::string_view reader) {
  if (value.is_binary()) {
    out += reader;
    out += '(';
    append_byte_string(out, value.get_binary(), [](std::uint8_t byte) { return byte; });
    out += ')';
  } else if (is_byte_array(value)) {
    out += reader;
    out += '(';
    append_byte_string(out, value, [](const nlohmann::ordered_json& byte) { return byte.get<std::uint64_t>(); });
    out += ')';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_page_value(out, element, reader);
    }
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, element] : value.items()) {
      if (!first) out += ',';
      first = false;
      // In a literal "__proto__": sets the prototype, where JSON.parse
      // makes an own property; a computed key makes the property too.
      const bool prototype = key == "__proto__";
      if (prototype) out += '[';
      base::append_json_string(out, key);
      out += prototype ? "]:" : ":";
      append_page_value(out, element, reader);
    }
    out += '}';
  } else if (value.is_string()) {
    base::append_json_string(out, value.get_ref<const std::string&>());
  } else {
    // JSON text of a scalar is the same value in JavaScript.
    out += base::dump_lossy(value);
  }
}

ChannelMessage channel_page_form(nlohmann::ordered_json message) {
  ChannelMessage prepared;
  append_page_value(prepared.page_form, message, "r");
  return prepared;
}

namespace {

std::string delivery_script(std::string_view head, std::string_view channel_id,
                            std::span<const ChannelMessage> messages) {
  // A page without the bridge answers false, like a dropped channel. The
  // bridge answers a boolean, or a promise of one.
  static constexpr std::string_view kHead =
      "(function(){var b=window.__desktopIpc;if(!b)return false;var r=b.__bytes;return b.__deliver(";
  static constexpr std::string_view kTail = "]);})()";
  std::string quoted_id;
  base::append_json_string(quoted_id, channel_id);
  std::size_t size = head.size() + kHead.size() + quoted_id.size() + 2 + kTail.size();
  for (const auto& message : messages) size += message.page_form.size() + 1;
  std::string script;
  script.reserve(size);
  script += head;
  script += kHead;
  script += quoted_id;
  script += ",[";
  bool first = true;
  for (const auto& message : messages) {
    if (!first) script += ',';
    first = false;
    script += message.page_form;
  }
  script += kTail;
  return script;
}

}  // namespace

std::string channel_delivery_script(std::string_view channel_id, std::span<const ChannelMessage> messages) {
  return delivery_script("", channel_id, messages);
}

std::string channel_delivery_body(std::string_view channel_id, std::span<const ChannelMessage> messages) {
  return delivery_script("return ", channel_id, messages);
}

std::string channel_delivery_script(std::string_view channel_id, std::span<const nlohmann::ordered_json> messages) {
  std::vector<ChannelMessage> prepared;
  prepared.reserve(messages.size());
  for (const auto& message : messages) prepared.push_back(channel_page_form(message));
  return channel_delivery_script(channel_id, prepared);
}

}  // namespace quillora::framework::gtk
