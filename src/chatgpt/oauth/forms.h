#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The URL and form bodies the account code sends: pairs in a fixed order,
// every value percent-encoded except the few fixed ones.
namespace quillora::chatgpt::oauth {

// The OAuth scope the sign-in asks for.
inline constexpr std::string_view kScope =
    "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// A value written as it stands, not percent-encoded.
struct Fixed {
  std::string_view text;
};

struct FormPair {
  std::string_view key;
  std::string value;  // already encoded
};

// key "=" value pairs joined by "&".
[[nodiscard]] std::string join_pairs(const std::vector<FormPair>& pairs);

// The API's base address, sent as the OAuth "resource".
[[nodiscard]] std::string api_base_url();

struct PkceValues {
  std::string verifier;
  std::string challenge;
  std::string state;
  std::string nonce;
};

// `authorize_url` "?" and the nine pairs of the authorization request.
[[nodiscard]] std::string authorize_request_url(std::string_view authorize_url, std::string_view client_id,
                                                std::string_view redirect_uri, const PkceValues& pkce);

// The code exchange: the code as the callback decoded it, encoded again.
[[nodiscard]] std::string code_exchange_form(std::string_view code, std::string_view redirect_uri,
                                             std::string_view client_id, std::string_view verifier);

[[nodiscard]] std::string refresh_form(std::string_view refresh_token, std::string_view client_id);

[[nodiscard]] std::string revocation_form(std::string_view token, std::string_view client_id);

}  // namespace quillora::chatgpt::oauth
