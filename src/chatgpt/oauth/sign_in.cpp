/*
 * Runs one browser sign-in from start to finish: it draws fresh random values, listens on a
 * loopback address, sends the user to the authorize page, trades the returned code for tokens and
 * saves them as the account. The random values tie the steps together: the state goes to the
 * listener, the verifier to the code exchange and the nonce to the ID token check. Each failing
 * step returns its error at once, and the store is first touched after the reply has passed its
 * checks.
 */
#include "chatgpt/oauth/sign_in.h"

#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "chatgpt/crypto/allow_list.h"
#include "chatgpt/crypto/encoding.h"
#include "chatgpt/crypto/id_token.h"
#include "chatgpt/crypto/random.h"
#include "chatgpt/http.h"
#include "chatgpt/oauth/forms.h"
#include "chatgpt/oauth/token_reply.h"
#include "chatgpt/settings.h"

namespace quillora::chatgpt::oauth {

namespace {

using crypto::StoredTokens;

// `bytes` counts the random bytes before encoding, so the text comes out longer: 24 bytes give 32
// characters.
std::expected<std::string, std::string> random_text(std::size_t bytes, const std::string& source) {
  auto random = crypto::random_bytes(bytes, source);
  if (!random) return std::unexpected(std::move(random.error()));
  return crypto::base64url_encode(*random);
}

std::expected<PkceValues, std::string> make_pkce(const std::string& source) {
  PkceValues pkce;
  auto verifier = random_text(32, source);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  pkce.verifier = std::move(*verifier);
  // The hash is taken over the encoded verifier text, not the 32 random bytes behind it, because
  // that text is what the exchange sends and what the service hashes to compare with the
  // challenge.
  pkce.challenge = crypto::base64url_encode(crypto::sha256(pkce.verifier));
  auto state = random_text(24, source);
  if (!state) return std::unexpected(std::move(state.error()));
  pkce.state = std::move(*state);
  auto nonce = random_text(24, source);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  pkce.nonce = std::move(*nonce);
  return pkce;
}

// The record from the token endpoint's reply, once its checks passed.
std::expected<StoredTokens, std::string> record_from_reply(std::string_view body, std::string_view client_id,
                                                           std::string_view nonce, std::uint64_t now) {
  auto reply = base::parse_strict(body, base::StrictOptions{.reject_duplicate_keys = false, .quote_input = false});
  if (!reply) return std::unexpected(fmt::format("Invalid token JSON: {}", reply.error()));
  // An empty access token is taken as it comes: the service decides.
  auto access_token = string_member(*reply, "access_token");
  if (!access_token) return std::unexpected("ChatGPT token exchange returned no access token.");

  StoredTokens record;
  record.access_token = std::move(*access_token);
  // An empty refresh token is kept as an empty string here; refresh_tokens_with later treats it
  // like a missing one.
  record.refresh_token = string_member(*reply, "refresh_token");
  record.id_token = string_member(*reply, "id_token");
  const crypto::IdTokenClaims claims = crypto::extract_id_token_claims(record.id_token);
  // The nonce went out with the authorize request, so a different one in the ID token means the
  // token belongs to another sign-in, and the record is dropped before it can be saved.
  if (claims.nonce && !equal_in_constant_time(*claims.nonce, nonce)) {
    return std::unexpected("ChatGPT sign-in rejected: OAuth nonce mismatch.");
  }
  record.client_id = std::string(client_id);
  record.email = claims.email ? claims.email : string_member(*reply, "email");
  // A new sign-in starts from the default model, while a refresh keeps the model already in the
  // record.
  record.model = std::string(kDefaultModel);
  record.expires_at = expires_at(*reply, now);
  return record;
}

}  // namespace

std::expected<ChatGptStatus, std::string> sign_in_with(const AccountContext& account, crypto::TokenStore& store,
                                                      const ChatGptEndpoints& endpoints, std::string_view client_id,
                                                      const CallbackLimits& limits,
                                                      const BrowserOpener& open_browser) {
  if (auto valid = crypto::validate_endpoints(endpoints); !valid) return std::unexpected(std::move(valid.error()));
  auto pkce = make_pkce(account.context.tools.random_source);
  if (!pkce) return std::unexpected(std::move(pkce.error()));

  // The listener has to exist before the browser opens: its redirect URI is part of the authorize
  // URL, and the browser may come back at once.
  auto listener = CallbackListener::open();
  if (!listener) return std::unexpected(std::move(listener.error()));
  // The same text goes into the authorize URL and the code exchange, since OAuth has the service
  // compare the two.
  const std::string redirect_uri = listener->redirect_uri();
  if (auto opened = open_browser(authorize_request_url(endpoints.authorize_url, client_id, redirect_uri, *pkce));
      !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  auto code = listener->wait_for_code(pkce->state, std::chrono::steady_clock::now(), limits, account.stop);
  // Closed before the result is looked at, so a failed wait closes it too and it does not stay
  // open during the exchange.
  listener->close();
  if (!code) return std::unexpected(std::move(code.error()));

  auto response =
      http::http_post(account.context, endpoints.token_url, kFormContentType, std::nullopt,
                      code_exchange_form(*code, redirect_uri, client_id, pkce->verifier), account.stop);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("ChatGPT token exchange failed ({}).", response->status));
  }
  auto record = record_from_reply(response->body, client_id, pkce->nonce, now_epoch_secs(*account.context.clock));
  if (!record) return std::unexpected(std::move(record.error()));
  {
    // Only the save is locked, so the wait for the user does not hold up a refresh. A refresh
    // already running finishes first and this record then replaces its result.
    std::lock_guard hold(account.lock->mutex);
    if (auto saved = store.save(*record); !saved) return std::unexpected(std::move(saved.error()));
  }
  auto status = status_with(store);
  if (!status) return status;
  status->configured = true;
  return status;
}

}  // namespace quillora::chatgpt::oauth
