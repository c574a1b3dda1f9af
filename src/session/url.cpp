/*
 * Decides whether a line of host output is the page address, checking the prefix, the port and the
 * key in turn and returning the trimmed line only when all three pass.
 */
#include "session/url.h"

#include <algorithm>

#include "base/text.h"

namespace quillora::session {

namespace {

constexpr std::string_view kPrefix = "http://127.0.0.1:";
constexpr std::string_view kMarker = "#vexa-session=";
constexpr std::size_t kKeyDigits = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// 1 to 65535 written without leading zeros: the only ports a host can have
// listened on, in the one spelling that names each.
bool is_port_number(std::string_view text) {
  // Five digits at most keep the sum at or below 99999, so it cannot overflow; "65536" passes here
  // and is refused by the range check, while "0" and "08080" fail on the leading zero.
  if (text.empty() || text.size() > 5 || text.front() == '0' || !std::ranges::all_of(text, is_digit)) return false;
  unsigned value = 0;
  for (char c : text) value = value * 10 + unsigned(c - '0');
  return value <= 65535;
}

}  // namespace

std::optional<std::string> session_url(std::string_view line) {
  const std::string_view text = base::trim(line);
  if (!text.starts_with(kPrefix)) return std::nullopt;

  const std::string_view after = text.substr(kPrefix.size());
  const std::string_view port = after.substr(0, after.find('/'));
  if (!is_port_number(port)) return std::nullopt;

  const std::size_t marker = text.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  // The key runs to the end of the trimmed text, so anything after the 64 digits makes it too long
  // and the line is refused.
  const std::string_view key = text.substr(marker + kMarker.size());
  if (key.size() != kKeyDigits || !std::ranges::all_of(key, is_lower_hex)) return std::nullopt;

  return std::string(text);
}

}  // namespace quillora::session
