#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "chatgpt/crypto/token_store.h"
#include "chatgpt/endpoints.h"
#include "chatgpt/oauth/account.h"

namespace quillora::chatgpt::oauth {

// The one text of every refresh that ends with the account deleted.
inline constexpr std::string_view kSessionExpired = "ChatGPT session expired or revoked. Please sign in again.";

// Renews the access token of `current` with its refresh token and gives the
// new record, already saved. Runs under the account lock and reads the store
// first: when another caller has renewed the token meanwhile (the stored
// access token is not `current`'s) its record is the answer and nothing is
// sent; with nothing stored, the session-expired text.
//
// A refusal (no refresh token; a 4xx other than 408 and 429; a reply that
// is not JSON or has no access token) deletes the account, but only while
// the store still holds the refused refresh token, and fails with
// `kSessionExpired`. A transport failure ("ChatGPT token refresh failed:
// {}") or another status ("ChatGPT token refresh failed (HTTP {}).") keeps
// it, so a later ask can try again.
[[nodiscard]] std::expected<crypto::StoredTokens, std::string> refresh_tokens_with(const AccountContext& account,
                                                                                  crypto::TokenStore& store,
                                                                                  const ChatGptEndpoints& endpoints,
                                                                                  const crypto::StoredTokens& current);

// Deletes the account when the store still holds `refused` as its refresh
// token (nothing for an absent one); an account renewed or signed in anew
// meanwhile is left alone. Call under the account lock.
void forget_refused(crypto::TokenStore& store, const std::optional<std::string>& refused);

}  // namespace quillora::chatgpt::oauth
