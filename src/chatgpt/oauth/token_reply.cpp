/*
 * Picks single members out of the parsed token reply, where a missing key or a wrong type gives an
 * empty optional instead of an exception.
 */
#include "chatgpt/oauth/token_reply.h"

#include <limits>

namespace quillora::chatgpt::oauth {

std::optional<std::string> string_member(const nlohmann::json& reply, std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  auto found = reply.find(key);
  if (found == reply.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> non_empty_string_member(const nlohmann::json& reply, std::string_view key) {
  auto value = string_member(reply, key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> expires_at(const nlohmann::json& reply, std::uint64_t now) {
  if (!reply.is_object()) return std::nullopt;
  auto found = reply.find("expires_in");
  if (found == reply.end()) return std::nullopt;
  std::uint64_t seconds = 0;
  // The parser stores 3600 as an unsigned number; the signed branch below takes non-negative
  // values held as signed ones. 3600.0 is a float and gives nothing.
  if (found->is_number_unsigned()) {
    seconds = found->get<std::uint64_t>();
  } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    seconds = static_cast<std::uint64_t>(found->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  constexpr auto kLargest = std::numeric_limits<std::uint64_t>::max();
  // Compared by subtraction, since the sum itself could wrap around. With `now` 1000, 3600 seconds
  // give 4600, and anything above the largest value less 1000 gives the largest value.
  return seconds > kLargest - now ? kLargest : now + seconds;
}

}  // namespace quillora::chatgpt::oauth
