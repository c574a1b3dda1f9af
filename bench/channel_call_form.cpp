#include "channel_call_form.h"

#include <array>

namespace bench {

namespace {

// Each page form is [value] or [value, paths]; a path's last step names the
// string of bytes, which becomes a plain array through the bridge's reader.
// An own property is defined rather than assigned, so that a key
// "__proto__" (an own property after JSON.parse) stays one.
constexpr std::string_view kDeliveryBody = R"JS(var b = window.__desktopIpc;
if (!b) return false;
var m = JSON.parse(batch);
for (var i = 0; i < m.length; i++) {
  var v = m[i][0], p = m[i][1] || [];
  for (var j = 0; j < p.length; j++) {
    var q = p[j];
    if (q.length === 0) { v = b.__bytes(v); continue; }
    var o = v;
    for (var k = 0; k < q.length - 1; k++) o = o[q[k]];
    Object.defineProperty(o, q[k], { value: b.__bytes(o[q[k]]), writable: true, enumerable: true, configurable: true });
  }
  m[i] = v;
}
return !!b.__deliver(id, m);)JS";

// Bytes a JSON string holds as they are.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x80; ++byte) plain[static_cast<std::size_t>(byte)] = byte != '"' && byte != '\\';
  return plain;
}();

// A JSON string whose characters are the bytes' values (U+0000 to U+00FF),
// in UTF-8, escaped as nlohmann's dump() escapes.
void append_byte_string(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() + bytes.size() / 8 + 2);
  out += '"';
  for (const char element : bytes) {
    const auto byte = static_cast<unsigned char>(element);
    if (kPlain[byte]) {
      out += static_cast<char>(byte);
    } else if (byte >= 0x80) {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  out += '"';
}

}  // namespace

std::string channel_call_batch(std::span<const std::string_view> outputs) {
  std::string batch = "[";
  for (const auto output : outputs) {
    if (batch.size() > 1) batch += ',';
    batch += R"([{"kind":"output","bytes":)";
    append_byte_string(batch, output);
    batch += R"(},[["bytes"]]])";
  }
  batch += ']';
  return batch;
}

void call_channel_delivery(WebKitWebView* view, std::string_view channel_id, std::string batch,
                           GAsyncReadyCallback done, gpointer data) {
  // Valid UTF-8 by construction, handed over without a copy.
  auto* text = new std::string(std::move(batch));
  GVariant* batch_value = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
                                                  +[](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
  const std::string id(channel_id);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_string(id.c_str()));
  g_variant_builder_add(&builder, "{sv}", "batch", batch_value);
  // WebKit reads the arguments during the call and takes no reference of
  // its own: a floating dictionary handed over as it is is never freed.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(view, kDeliveryBody.data(), static_cast<gssize>(kDeliveryBody.size()),
                                                 arguments, nullptr, nullptr, nullptr, done, data);
  g_variant_unref(arguments);
}

}  // namespace bench
