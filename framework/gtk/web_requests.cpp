#include "framework/gtk/web_requests.h"

#include <cstring>
#include <utility>

#include "framework/gtk/compat.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/ipc_wire.h"

namespace quillora::framework::gtk {
namespace {

Headers read_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* raw = webkit_uri_scheme_request_get_http_headers(request);
  if (raw == nullptr) return headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, raw);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.set(name, value);
  return headers;
}

// Reads the whole request body (WebKit hands it over in memory).
std::expected<Bytes, std::string> read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  unsigned char buffer[64 * 1024];
  while (true) {
    GError* raw_error = nullptr;
    const gssize read = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (read < 0) return std::unexpected(std::string("cannot read the request body: ") + error->message);
    if (read == 0) break;
    body.insert(body.end(), buffer, buffer + read);
  }
  return body;
}

void finish(WebKitURISchemeRequest* request, int status, const char* content_type,
            const std::vector<std::pair<std::string, std::string>>& headers, Bytes body) {
  auto* moved = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      moved->data(), moved->size(), +[](gpointer data) { delete static_cast<Bytes*>(data); }, moved);
  GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  const gint64 length = gint64(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), guint(status), nullptr);
  if (content_type != nullptr) webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes it over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

const std::vector<std::pair<std::string, std::string>>& ipc_cors_headers() {
  // Any page may read the answer: who may call what is decided natively from
  // the calling web view's address, never from the request's origin.
  static const std::vector<std::pair<std::string, std::string>> kHeaders{
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
      {"Access-Control-Allow-Headers", "*"},
      {"Cache-Control", "no-store"},
  };
  return kHeaders;
}

}  // namespace

AssetRequest asset_request(WebKitURISchemeRequest* request) {
  AssetRequest out;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) out.url = uri;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  out.headers = read_headers(request);
  return out;
}

void finish_with_asset(WebKitURISchemeRequest* request, const AssetResponse& response) {
  std::string content_type;
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value;
  }
  finish(request, response.status, content_type.empty() ? nullptr : content_type.c_str(), response.headers,
         response.body);
}

std::expected<RawCall, std::string> read_raw_call(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto command = ipc_command_from_url(uri != nullptr ? uri : "");
  if (!command) return std::unexpected(std::string("malformed IPC request: no command name"));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    return std::unexpected(std::string("malformed IPC request: a raw body is sent with POST"));
  }
  auto body = read_body(request);
  if (!body) return std::unexpected(body.error());
  return RawCall{std::move(*command), std::move(*body), read_headers(request)};
}

void finish_raw_call(WebKitURISchemeRequest* request, const IpcAnswer& answer) {
  const std::string envelope = answer_envelope(answer);
  finish(request, 200, "application/json", ipc_cors_headers(), Bytes(envelope.begin(), envelope.end()));
}

void finish_preflight(WebKitURISchemeRequest* request) { finish(request, 204, nullptr, ipc_cors_headers(), {}); }

}  // namespace quillora::framework::gtk
