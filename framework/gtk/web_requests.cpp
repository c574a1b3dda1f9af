/*
 * Carries WebKitGTK custom-scheme requests into the core's plain types and sends the answers back.
 * An asset request is read into an AssetRequest and answered from an AssetResponse; a raw IPC call
 * is admitted by its headers first, and only then are its URL, method and body read. The answers
 * all pass through finish, which gives WebKit the body as an in-memory stream with the status and
 * headers. Finishing completes the request, so it happens once per request.
 */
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

// Reads the whole request body (WebKit hands it over in memory). Past the
// size limit nothing more is kept, but the rest is still counted so the
// refusal can say how large the body was.
std::expected<Bytes, std::string> read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  // A request without a body stream counts as an empty body, not as an error.
  if (!stream) return body;
  unsigned char buffer[64 * 1024];
  std::size_t total = 0;
  while (true) {
    GError* raw_error = nullptr;
    const gssize read = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (read < 0) return std::unexpected(std::string("cannot read the request body: ") + error->message);
    if (read == 0) break;
    total += std::size_t(read);
    // The total grows before the test, so a chunk that crosses the limit is dropped whole. With a
    // limit of 100 KiB, say, two reads of 64 KiB would keep the first and count 128 KiB.
    if (total <= kMaxMessageBytes) body.insert(body.end(), buffer, buffer + read);
  }
  // This has to come before the return: past the limit, body holds only the start of what was
  // sent.
  if (auto fits = check_message_size(total); !fits) return std::unexpected(fits.error());
  return body;
}

void finish(WebKitURISchemeRequest* request, int status, const char* content_type,
            const std::vector<std::pair<std::string, std::string>>& headers, Bytes body) {
  // The bytes move to the heap because the stream can be read after this function has returned.
  // GBytes points at them without a copy, and its free function deletes the vector when the last
  // reference goes.
  auto* moved = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      moved->data(), moved->size(), +[](gpointer data) { delete static_cast<Bytes*>(data); }, moved);
  GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  const gint64 length = gint64(g_bytes_get_size(bytes));
  // The stream holds its own reference, so only ours is dropped here, after the length was taken.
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

// Only the window's own page may read an answer: never "*", which would
// hand it to any frame that can reach the scheme.
std::vector<std::pair<std::string, std::string>> ipc_cors_headers(const std::string& page_origin) {
  return {
      {"Access-Control-Allow-Origin", page_origin},
      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
      {"Access-Control-Allow-Headers", "*"},
      {"Vary", "Origin"},
      {"Cache-Control", "no-store"},
  };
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
    // Header names compare without regard to case, and the last match wins. With no match, or an
    // empty value, finish gets null and sets no content type itself.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value;
  }
  finish(request, response.status, content_type.empty() ? nullptr : content_type.c_str(), response.headers,
         response.body);
}

std::expected<RawCall, std::string> read_raw_call(WebKitURISchemeRequest* request, std::string_view page_url,
                                                  std::string_view secret) {
  Headers headers = read_headers(request);
  if (auto admitted = admit_raw_call(headers, page_url, secret); !admitted) {
    return std::unexpected(admitted.error());
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto command = ipc_command_from_url(uri != nullptr ? uri : "");
  if (!command) return std::unexpected(std::string("malformed IPC request: no command name"));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    return std::unexpected(std::string("malformed IPC request: a raw body is sent with POST"));
  }
  // Read last, so a call refused for its headers, URL or method costs no copying of its body.
  auto body = read_body(request);
  if (!body) return std::unexpected(body.error());
  return RawCall{std::move(*command), std::move(*body), std::move(headers)};
}

void finish_raw_call(WebKitURISchemeRequest* request, const std::string& page_origin, const PreparedAnswer& answer) {
  const std::string envelope = answer_text(answer);
  finish(request, 200, "application/json", ipc_cors_headers(page_origin), Bytes(envelope.begin(), envelope.end()));
}

void finish_preflight(WebKitURISchemeRequest* request, const std::string& page_origin) {
  const Headers headers = read_headers(request);
  const auto origin = headers.get("origin");
  // An opaque origin is written as "null", and unrelated pages can share that text, so a match on
  // it would prove nothing; it is refused even when both sides are equal. A missing Origin header
  // is refused too.
  if (page_origin == "null" || !origin || *origin != page_origin) {
    finish(request, 403, nullptr, {{"Cache-Control", "no-store"}}, {});
    return;
  }
  finish(request, 204, nullptr, ipc_cors_headers(page_origin), {});
}

// With no known page there is no origin to allow, so the answer carries no CORS headers. The
// refusal is in the envelope, under status 200.
void finish_unknown_caller(WebKitURISchemeRequest* request) {
  const std::string envelope = answer_envelope(IpcAnswer{false, "IPC request from an unknown web view"});
  finish(request, 200, "application/json", {{"Cache-Control", "no-store"}}, Bytes(envelope.begin(), envelope.end()));
}

}  // namespace quillora::framework::gtk
