/*
 * Decides which credentials are valid, converts them to and from their stored JSON text and names
 * the error codes. Neither conversion calls valid(), so a caller that needs a valid credential
 * must check it itself. Reading gives none instead of throwing when the text is malformed.
 */
#include "git/github_account/keychain_records.h"

#include <algorithm>
#include <array>

namespace quillora::git::github_account {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool login_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }
bool token_char(char c) { return is_ascii_alnum(c) || c == '_'; }

constexpr std::size_t kMaxLogin = 64;
constexpr std::size_t kMaxToken = 512;

// Indexed by the enumerator's numeric value, so the order must match AccountError: kUnavailable is
// 0 and kChanged is 10. A value past the end makes at() throw std::out_of_range.
constexpr std::array<std::string_view, 11> kErrorNames{
    "unavailable",   "busy",   "network",   "invalidResponse", "authorization", "expired",
    "denied",        "cancelled", "browser", "keychain",        "changed",
};

}  // namespace

bool Credential::valid() const {
  // all_of is true for an empty string, hence the separate empty checks.
  return !login.empty() && login.size() <= kMaxLogin && std::ranges::all_of(login, login_char) && !token.empty() &&
         token.size() <= kMaxToken && std::ranges::all_of(token, token_char);
}

std::string_view account_error_name(AccountError error) {
  return kErrorNames.at(static_cast<std::size_t>(error));
}

nlohmann::ordered_json to_json(AccountError error) { return std::string(account_error_name(error)); }

nlohmann::ordered_json to_json(const std::optional<AccountError>& error) {
  return error ? to_json(*error) : nlohmann::ordered_json(nullptr);
}

std::string credential_json(const Credential& credential) {
  nlohmann::ordered_json json;
  json["login"] = credential.login;
  json["token"] = credential.token;
  // A login or token that is not UTF-8 cannot be stored as it is; the
  // replacement keeps the write going and the read-back refuses the result.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Credential> parse_credential_json(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto login = json.find("login");
  auto token = json.find("token");
  // get<std::string>() throws on another type, so the types are tested first:
  // {"login":"ab","token":5} gives none.
  if (login == json.end() || token == json.end() || !login->is_string() || !token->is_string()) return std::nullopt;
  return Credential{login->get<std::string>(), token->get<std::string>()};
}

}  // namespace quillora::git::github_account
