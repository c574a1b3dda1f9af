#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora::chatgpt::crypto {

// The two claims the sign-in reads from an OpenID Connect ID token. A claim
// that is missing, not a string, or empty is absent.
struct IdTokenClaims {
  std::optional<std::string> email;
  std::optional<std::string> nonce;

  bool operator==(const IdTokenClaims&) const = default;
};

// Reads "email" and "nonce" from the token's payload (the part between the
// first and the second "."). Nothing is verified: no signature, issuer,
// audience or expiry. A malformed token gives absent claims.
[[nodiscard]] IdTokenClaims extract_id_token_claims(std::optional<std::string_view> id_token);

}  // namespace quillora::chatgpt::crypto
