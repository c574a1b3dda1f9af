#include "framework/gtk/channel_script.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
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

// Bytes a JSON string holds as they are.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x80; ++byte) plain[static_cast<std::size_t>(byte)] = byte != '"' && byte != '\\';
  return plain;
}();

// A JSON string whose characters are the bytes' values (U+0000 to U+00FF),
// in UTF-8: about one byte of text a byte, where a JSON array of numbers
// takes about four.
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
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  out += '"';
}

// A path from a message's value to one of its byte strings, as JSON.
using BytePath = std::string;

// Writes `value` as JSON, its byte arrays as byte strings, and adds the
// path of each of those to `paths`.
void append_data_value(std::string& out, const nlohmann::ordered_json& value, const BytePath& path,
                       std::vector<BytePath>& paths) {
  const auto step = [&path](std::string_view key) {
    return path.empty() ? std::string(key) : path + "," + std::string(key);
  };
  if (value.is_binary()) {
    append_byte_string(out, value.get_binary(), [](std::uint8_t byte) { return byte; });
    paths.push_back(path);
  } else if (is_byte_array(value)) {
    append_byte_string(out, value, [](const nlohmann::ordered_json& byte) { return byte.get<std::uint64_t>(); });
    paths.push_back(path);
  } else if (value.is_array()) {
    out += '[';
    std::size_t index = 0;
    for (const auto& element : value) {
      if (index != 0) out += ',';
      append_data_value(out, element, step(std::to_string(index)), paths);
      ++index;
    }
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, element] : value.items()) {
      if (!first) out += ',';
      first = false;
      std::string quoted;
      base::append_json_string(quoted, key);
      out += quoted;
      out += ':';
      append_data_value(out, element, step(quoted), paths);
    }
    out += '}';
  } else if (value.is_string()) {
    base::append_json_string(out, value.get_ref<const std::string&>());
  } else {
    out += base::dump_lossy(value);
  }
}

// Takes each message's page form to its value, byte strings made into the
// plain arrays of numbers JSON would have given, and hands them to the
// page's channel. JSON.parse made every key an own property, "__proto__"
// too, so an assignment replaces the string and sets no prototype. A page
// without the bridge answers false, like a dropped channel; the bridge
// answers a boolean, or a promise of one.
constexpr std::string_view kDeliveryBody =
    "var b=window.__desktopIpc;if(!b)return false;var m=JSON.parse(batch);"
    "for(var i=0;i<m.length;i++){var v=m[i][0],p=m[i][1]||[];"
    "for(var j=0;j<p.length;j++){var q=p[j];if(!q.length){v=b.__bytes(v);continue;}"
    "var o=v;for(var k=0;k<q.length-1;k++)o=o[q[k]];"
    "o[q[k]]=b.__bytes(o[q[k]]);}"
    "m[i]=v;}"
    "return b.__deliver(id,m);";

}  // namespace

ChannelMessage channel_page_form(nlohmann::ordered_json message) {
  ChannelMessage prepared;
  std::vector<BytePath> paths;
  prepared.page_form += '[';
  append_data_value(prepared.page_form, message, {}, paths);
  if (!paths.empty()) {
    prepared.page_form += ",[";
    bool first = true;
    for (const auto& path : paths) {
      if (!first) prepared.page_form += ',';
      first = false;
      prepared.page_form += '[';
      prepared.page_form += path;
      prepared.page_form += ']';
    }
    prepared.page_form += ']';
  }
  prepared.page_form += ']';
  return prepared;
}

std::string_view channel_delivery_body() { return kDeliveryBody; }

std::string channel_delivery_batch(std::span<const ChannelMessage> messages) {
  std::size_t size = 2;
  for (const auto& message : messages) size += message.page_form.size() + 1;
  std::string batch;
  batch.reserve(size);
  batch += '[';
  bool first = true;
  for (const auto& message : messages) {
    if (!first) batch += ',';
    first = false;
    batch += message.page_form;
  }
  batch += ']';
  return batch;
}

GVariant* channel_delivery_arguments(std::string_view channel_id, std::string batch) {
  // Valid UTF-8 without a NUL inside by construction, as a string must be.
  auto* text = new std::string(std::move(batch));
  const auto release = +[](gpointer owned) { delete static_cast<std::string*>(owned); };
  GVariant* batch_value =
      g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE, release, text);
  const std::string id(channel_id);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_string(id.c_str()));
  g_variant_builder_add(&builder, "{sv}", "batch", batch_value);
  return g_variant_builder_end(&builder);
}

std::string channel_delivery_script(std::string_view channel_id, std::span<const ChannelMessage> messages) {
  std::string script = "(function(id,batch){";
  script += kDeliveryBody;
  script += "})(";
  base::append_json_string(script, channel_id);
  script += ',';
  base::append_json_string(script, channel_delivery_batch(messages));
  script += ')';
  return script;
}

std::string channel_delivery_script(std::string_view channel_id, std::span<const nlohmann::ordered_json> messages) {
  std::vector<ChannelMessage> prepared;
  prepared.reserve(messages.size());
  for (const auto& message : messages) prepared.push_back(channel_page_form(message));
  return channel_delivery_script(channel_id, prepared);
}

}  // namespace quillora::framework::gtk
