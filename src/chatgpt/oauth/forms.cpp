/*
 * Builds the authorization URL and the form bodies for the code exchange, the refresh and the
 * revocation. Each builder lists its pairs in sending order, choosing per value between `encoded`
 * and `fixed`, and `join_pairs` writes them out without any encoding of its own.
 */
#include "chatgpt/oauth/forms.h"

#include <fmt/format.h>

#include "chatgpt/crypto/encoding.h"
#include "chatgpt/endpoints.h"

namespace quillora::chatgpt::oauth {

namespace {

// The pair keeps only a view of the key, so the key must outlive it, as the literals used here do.
// The value is owned, so a temporary may be passed.
FormPair encoded(std::string_view key, std::string_view value) { return {key, crypto::url_encode(value)}; }
FormPair fixed(std::string_view key, Fixed value) { return {key, std::string(value.text)}; }

}  // namespace

std::string join_pairs(const std::vector<FormPair>& pairs) {
  std::string out;
  for (const auto& pair : pairs) {
    // Every pair adds at least "=", so `out` is empty only before the first one: a=1 and b=2 give
    // "a=1&b=2", and no pairs give an empty string.
    if (!out.empty()) out += '&';
    out += pair.key;
    out += '=';
    out += pair.value;
  }
  return out;
}

// Uses the host constant, not `ChatGptEndpoints`, so replacing the endpoints leaves this value as
// it is.
std::string api_base_url() { return fmt::format("https://{}/v1", kApiHost); }

// The "?" is always added, so `authorize_url` must not carry a query already. `pkce.verifier` is
// left out on purpose: only its challenge may pass through the browser.
std::string authorize_request_url(std::string_view authorize_url, std::string_view client_id,
                                  std::string_view redirect_uri, const PkceValues& pkce) {
  return fmt::format("{}?{}", authorize_url,
                     join_pairs({
                         fixed("response_type", Fixed{"code"}),
                         encoded("client_id", client_id),
                         encoded("redirect_uri", redirect_uri),
                         encoded("scope", kScope),
                         encoded("code_challenge", pkce.challenge),
                         fixed("code_challenge_method", Fixed{"S256"}),
                         encoded("state", pkce.state),
                         encoded("nonce", pkce.nonce),
                         encoded("resource", api_base_url()),
                     }));
}

// OAuth requires the same `redirect_uri` as in the authorization request, and the verifier that
// its challenge was made from.
std::string code_exchange_form(std::string_view code, std::string_view redirect_uri, std::string_view client_id,
                               std::string_view verifier) {
  return join_pairs({
      fixed("grant_type", Fixed{"authorization_code"}),
      encoded("code", code),
      encoded("redirect_uri", redirect_uri),
      encoded("client_id", client_id),
      encoded("code_verifier", verifier),
      encoded("resource", api_base_url()),
  });
}

// No scope is sent, which OAuth takes as the scope already granted.
std::string refresh_form(std::string_view refresh_token, std::string_view client_id) {
  return join_pairs({
      fixed("grant_type", Fixed{"refresh_token"}),
      encoded("refresh_token", refresh_token),
      encoded("client_id", client_id),
  });
}

std::string revocation_form(std::string_view token, std::string_view client_id) {
  return join_pairs({encoded("token", token), encoded("client_id", client_id)});
}

}  // namespace quillora::chatgpt::oauth
