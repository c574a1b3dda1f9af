#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/splits.h"
#include "base/tools.h"

// Every request of the account code: an HTTP POST made by running curl.
// The URL, the headers and the body never stand on curl's command line:
// the options come as a configuration on descriptor 3 and the body on
// standard input, so no token or form shows in the process list.
namespace quillora::chatgpt::http {

// A reply curl completed, whatever its status: callers judge 401 or 500.
struct HttpResponse {
  std::uint16_t status = 0;
  // The reply body, read as UTF-8 with invalid sequences replaced.
  std::string body;

  bool operator==(const HttpResponse&) const = default;
};

// Reply bytes kept before the transfer is cut off.
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;
// curl's error output kept for the failure text.
inline constexpr std::size_t kMaxErrorBytes = 64u << 10;

// `text` escaped for a double-quoted value of a curl configuration line: tab,
// line feed, carriage return, double quote and backslash get a backslash;
// everything else is copied. Fails with "Null byte in HTTP parameter".
[[nodiscard]] std::expected<std::string, std::string> escape_curl_config_value(std::string_view text);

// curl's fixed argument list (after the program name).
[[nodiscard]] const std::vector<std::string>& curl_arguments();

// The configuration curl reads from descriptor 3: the URL, the method and
// the headers, one line each. The values must have passed the checks of
// `http_post`; a NUL still fails with "Null byte in HTTP parameter".
[[nodiscard]] std::expected<std::string, std::string> curl_config(std::string_view url, std::string_view content_type,
                                                                  std::optional<std::string_view> bearer_token);

// Splits what curl printed into the body and the status line that "-w"
// added: fails with "Malformed curl response" or "Invalid HTTP status: {}".
[[nodiscard]] std::expected<HttpResponse, std::string> parse_curl_output(std::string_view printed);

// curl's error output as the failure detail: read as UTF-8, every copy of
// the token (see base::replace_secret) replaced by "[redacted]" (a verbose curl
// configuration of the user's prints the request headers), trimmed. With
// `end` kCut (the output passed `kMaxErrorBytes`), a copy that the cut
// interrupts is replaced too.
[[nodiscard]] std::string curl_error_detail(std::string_view error_output, std::optional<std::string_view> bearer_token,
                                            base::TextEnd end = base::TextEnd::kWhole);

// POSTs `body` to `url` through curl (`ToolPaths::curl_on_path`, found on
// the context environment's PATH) and gives the status and body of the
// reply. Before curl starts: the URL must pass the endpoint allow-list, the
// content type and token must hold no control character ("Invalid control
// character in HTTP header") and nothing may hold a NUL ("Null byte in HTTP
// parameter"). Then: "Failed to invoke curl: {}" when it cannot start,
// "HTTP request failed: {}" with curl's (redacted) message when it fails,
// "HTTP request failed: reply larger than 16 MiB" past that size, and the
// texts of `parse_curl_output`. A stop ends curl and the call.
[[nodiscard]] std::expected<HttpResponse, std::string> http_post(const base::Context& context, std::string_view url,
                                                                 std::string_view content_type,
                                                                 std::optional<std::string_view> bearer_token,
                                                                 std::string_view body, std::stop_token stop = {});

}  // namespace quillora::chatgpt::http
