/*
 * Decides whether a URL may be contacted by comparing its text, without a URL parser. A scan for
 * disallowed bytes comes first, then the part between the scheme and the first slash must match in
 * full, either one of the two service hosts or a loopback port. The check of a whole endpoint set
 * runs the same test on each URL and stops at the first that fails.
 */
#include "chatgpt/crypto/allow_list.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace quillora::chatgpt::crypto {

namespace {

constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";

// The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and count
// as below 0x20.
bool is_disallowed_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == ' ' || c == '"' || c == '@' || c == '\\';
}

// The text after `prefix` up to the first "/" (or the end).
std::string_view up_to_slash(std::string_view url, std::string_view prefix) {
  const std::string_view rest = url.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

bool is_service_authority(std::string_view authority) {
  for (const std::string_view host : {kApiHost, kAuthorizationHost}) {
    if (authority == host) return true;
    // The 4 is the length of ":443"; with the size fixed, nothing can stand between host and port.
    if (authority.size() == host.size() + 4 && authority.starts_with(host) && authority.ends_with(":443")) {
      return true;
    }
  }
  return false;
}

bool is_loopback_port(std::string_view port) {
  if (port.empty() || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Leading zeros don't count towards the length: "00080" becomes "80". For "000" the search finds
  // nothing, min turns that into the full size, and the empty rest gives 0, which is refused
  // below.
  const auto significant = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  // Five digits give at most 99999, so the sum below cannot overflow.
  if (significant.size() > 5) return false;
  unsigned value = 0;
  for (const char c : significant) value = value * 10 + static_cast<unsigned>(c - '0');
  return value >= 1 && value <= 65535;
}

}  // namespace

std::expected<void, std::string> assert_allowed_endpoint(std::string_view url) {
  if (std::ranges::any_of(url, is_disallowed_byte)) {
    return std::unexpected(fmt::format("Disallowed characters in ChatGPT endpoint: {}", url));
  }
  if (url.starts_with(kHttpsPrefix) && is_service_authority(up_to_slash(url, kHttpsPrefix))) return {};
  if (url.starts_with(kLoopbackPrefix) && is_loopback_port(up_to_slash(url, kLoopbackPrefix))) return {};
  return std::unexpected(fmt::format("Disallowed ChatGPT endpoint: {}", url));
}

std::expected<void, std::string> validate_endpoints(const ChatGptEndpoints& endpoints) {
  for (const std::string* url :
       {&endpoints.authorize_url, &endpoints.token_url, &endpoints.revoke_url, &endpoints.responses_url}) {
    if (auto allowed = assert_allowed_endpoint(*url); !allowed) return allowed;
  }
  return {};
}

}  // namespace quillora::chatgpt::crypto
