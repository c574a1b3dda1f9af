#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading the token endpoint's JSON reply.
namespace quillora::chatgpt::oauth {

// The top-level member `key` when it is a JSON string (empty ones too).
[[nodiscard]] std::optional<std::string> string_member(const nlohmann::json& reply, std::string_view key);

// The same, only when it is a non-empty string.
[[nodiscard]] std::optional<std::string> non_empty_string_member(const nlohmann::json& reply, std::string_view key);

// `now` plus "expires_in" when that is a non-negative JSON integer, held at
// the largest value instead of overflowing; nothing for any other value (a
// string, a fraction, a negative number) or none.
[[nodiscard]] std::optional<std::uint64_t> expires_at(const nlohmann::json& reply, std::uint64_t now);

}  // namespace quillora::chatgpt::oauth
