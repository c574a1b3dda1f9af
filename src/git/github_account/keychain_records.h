#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The GitHub account as the application keeps it, and the error codes every
// account operation reports.
namespace quillora::git::github_account {

// The one stored GitHub account: its login and the access token the device
// sign-in obtained for it.
struct Credential {
  std::string login;
  std::string token;

  // True when the login is 1 to 64 bytes of ASCII letters, digits, "-" and
  // "_", and the token 1 to 512 bytes of ASCII letters, digits and "_".
  [[nodiscard]] bool valid() const;

  bool operator==(const Credential&) const = default;
};

// What went wrong in an account operation. The numeric values are part of
// the contract: they follow this order from 0.
enum class AccountError : std::uint8_t {
  kUnavailable,
  kBusy,
  kNetwork,
  kInvalidResponse,
  kAuthorization,
  kExpired,
  kDenied,
  kCancelled,
  kBrowser,
  kKeychain,
  kChanged,
};

// "unavailable", "busy", "network", "invalidResponse", "authorization",
// "expired", "denied", "cancelled", "browser", "keychain", "changed".
[[nodiscard]] std::string_view account_error_name(AccountError error);

// The name as a JSON string; an absent error is null.
[[nodiscard]] nlohmann::ordered_json to_json(AccountError error);
[[nodiscard]] nlohmann::ordered_json to_json(const std::optional<AccountError>& error);

// The stored form: {"login":…,"token":…} without white space.
[[nodiscard]] std::string credential_json(const Credential& credential);

// Reads the stored form back: a JSON object with string members "login"
// and "token" (others ignored), nothing but white space after it. None for
// anything else; validity is not checked here.
[[nodiscard]] std::optional<Credential> parse_credential_json(std::string_view text);

}  // namespace quillora::git::github_account
