#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::chatgpt::crypto {

// The signed-in account as it is kept in the Keychain. The JSON keys are
// the field names.
struct StoredTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::string client_id;
  std::optional<std::string> email;
  std::string model;
  std::optional<std::uint64_t> expires_at;

  bool operator==(const StoredTokens&) const = default;
};

// Compact JSON with all seven keys in field order; an absent field is null.
[[nodiscard]] std::string to_json(const StoredTokens& tokens);

// Reads the JSON text of a record: exactly one value, an object whose keys
// are matched exactly; unknown keys are ignored, an optional key may be
// missing or null, a key given twice fails. The error is the reader's text,
// e.g. "missing field `model`".
[[nodiscard]] std::expected<StoredTokens, std::string> parse_stored_tokens(std::string_view json_text);

}  // namespace quillora::chatgpt::crypto
