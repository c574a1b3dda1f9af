/*
 * Prepares what curl is given and reads what it gives back; starting curl is left to `http_post`.
 * That function runs curl with `curl_arguments` and the text from `curl_config`, then passes
 * standard output to `parse_curl_output`, or standard error to `curl_error_detail` when curl
 * fails. The "-w" format in the arguments and the split in the parser depend on each other and
 * must change together.
 */
#include "chatgpt/http.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/curl.h"
#include "base/secrets.h"
#include "base/text.h"

namespace quillora::chatgpt::http {

namespace {

constexpr std::string_view kNullByte = "Null byte in HTTP parameter";

}  // namespace

// Inside the quotes of a configuration line, a bare double quote would end the value and a bare
// line feed would start a new option. So `a"b` comes out as `a\"b`. Other control characters pass
// through unchanged here.
std::expected<std::string, std::string> escape_curl_config_value(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNullByte));
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

const std::vector<std::string>& curl_arguments() {
  // No redirect is followed; the status follows the body on its own line;
  // the configuration comes on descriptor 3 and the body, unescaped, on
  // standard input (a body in the configuration would hit curl's limit on
  // the length of a configuration line).
  static const std::vector<std::string> kArguments = base::curl_arguments(
      {"-sS", "--max-redirs", "0", "--connect-timeout", "30", "--max-time", "600", "-w", "\n%{http_code}", "-K",
       "/dev/fd/3", "--data-binary", "@-"});
  return kArguments;
}

std::expected<std::string, std::string> curl_config(std::string_view url, std::string_view content_type,
                                                    std::optional<std::string_view> bearer_token) {
  auto escaped_url = escape_curl_config_value(url);
  if (!escaped_url) return escaped_url;
  auto escaped_type = escape_curl_config_value(content_type);
  if (!escaped_type) return escaped_type;
  std::string config = fmt::format("url = \"{}\"\nrequest = \"POST\"\nheader = \"Content-Type: {}\"\n", *escaped_url,
                                   *escaped_type);
  // Without a token no Authorization line is written at all, rather than one with an empty value.
  if (bearer_token) {
    auto escaped_token = escape_curl_config_value(*bearer_token);
    if (!escaped_token) return escaped_token;
    config += fmt::format("header = \"Authorization: Bearer {}\"\n", *escaped_token);
  }
  return config;
}

std::expected<HttpResponse, std::string> parse_curl_output(std::string_view printed) {
  const std::string text = base::decode_lossy(printed);
  // The last line feed is the one "-w" wrote, so line feeds in the body survive: "a\nb\n200" gives
  // the body "a\nb" and status 200, and "\n204" an empty body.
  const auto last_line_feed = text.rfind('\n');
  if (last_line_feed == std::string::npos) return std::unexpected("Malformed curl response");
  const std::string_view status_text = std::string_view(text).substr(last_line_feed + 1);
  const std::string_view digits = base::trim(status_text);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool all_digits =
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  // The upper bound protects the cast to 16 bits below, where 70000 would turn into 4464. "000"
  // passes as status 0.
  if (!all_digits || error != std::errc() || end != digits.data() + digits.size() || value > 65535) {
    return std::unexpected(fmt::format("Invalid HTTP status: {}", status_text));
  }
  return HttpResponse{static_cast<std::uint16_t>(value), text.substr(0, last_line_feed)};
}

std::string curl_error_detail(std::string_view error_output, std::optional<std::string_view> bearer_token,
                              base::TextEnd end) {
  std::string text = base::decode_lossy(error_output);
  if (bearer_token) {
    // The token is decoded the same way as the output, so the two still match if it holds invalid
    // UTF-8. Trimming waits until after this, so the search sees the text's real end.
    if (auto redacted = base::replace_secret(text, base::decode_lossy(*bearer_token), end)) text = std::move(*redacted);
  }
  return std::string(base::trim(text));
}

}  // namespace quillora::chatgpt::http
