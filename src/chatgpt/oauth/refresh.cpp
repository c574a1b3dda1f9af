/*
 * Trades the stored refresh token for a new access token with one POST, holding the account lock
 * from the first store read through the save. The store, not the caller's copy, decides what is
 * sent: `current` only shows whether another caller has renewed the record already. Refusals share
 * one exit that gives up the account, while transport failures and other statuses return with the
 * store untouched.
 */
#include "chatgpt/oauth/refresh.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "chatgpt/crypto/id_token.h"
#include "chatgpt/http.h"
#include "chatgpt/oauth/forms.h"
#include "chatgpt/oauth/token_reply.h"
#include "chatgpt/settings.h"

namespace quillora::chatgpt::oauth {

namespace {

using crypto::StoredTokens;

// 408 and 429 say the service is slow or busy, not that it refused the
// token: the account is kept for a later try.
bool refuses_token(std::uint16_t status) { return status >= 400 && status <= 499 && status != 408 && status != 429; }

StoredTokens renewed(const StoredTokens& current, const nlohmann::json& reply, std::string access_token,
                     std::uint64_t now) {
  StoredTokens next;
  next.access_token = std::move(access_token);
  next.refresh_token = non_empty_string_member(reply, "refresh_token");
  if (!next.refresh_token) next.refresh_token = current.refresh_token;
  next.id_token = non_empty_string_member(reply, "id_token");
  if (!next.id_token) next.id_token = current.id_token;
  // Read from the ID token chosen just above, so a reply without one still gets its email from the
  // old token's claims before the stored email is used.
  next.email = crypto::extract_id_token_claims(next.id_token).email;
  if (!next.email) next.email = current.email;
  next.client_id = current.client_id;
  next.model = current.model;
  // Not carried over like the fields above: the old expiry belonged to the replaced access token,
  // so without a usable "expires_in" the new record has none.
  next.expires_at = expires_at(reply, now);
  return next;
}

}  // namespace

void forget_refused(crypto::TokenStore& store, const std::optional<std::string>& refused) {
  auto stored = store.load();
  // An unreadable record is not ours to judge; nothing stored needs no
  // delete.
  if (!stored || !*stored) return;
  // Two empty optionals compare equal, so a record stored without a refresh token is cleared when
  // `refused` is empty too.
  if ((*stored)->refresh_token == refused) (void)store.clear();
}

std::expected<StoredTokens, std::string> refresh_tokens_with(const AccountContext& account, crypto::TokenStore& store,
                                                            const ChatGptEndpoints& endpoints,
                                                            const StoredTokens& current) {
  // Held across the request on purpose: a second caller with the same old token waits here, then
  // loads the renewed record and returns it without sending the refresh token again.
  std::lock_guard hold(account.lock->mutex);
  auto stored = store.load();
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(std::string(kSessionExpired));
  if ((*stored)->access_token != current.access_token) return std::move(**stored);
  const StoredTokens record = std::move(**stored);

  auto expire = [&]() -> std::expected<StoredTokens, std::string> {
    forget_refused(store, record.refresh_token);
    return std::unexpected(std::string(kSessionExpired));
  };
  if (!record.refresh_token || record.refresh_token->empty()) return expire();

  auto response = http::http_post(account.context, endpoints.token_url, kFormContentType, std::nullopt,
                                  refresh_form(*record.refresh_token, record.client_id), account.stop);
  if (!response) return std::unexpected(fmt::format("ChatGPT token refresh failed: {}", response.error()));
  // A 400 or 401 ends the account here; a 429 or 503 falls through to the range check below, which
  // reports the status and keeps the account.
  if (refuses_token(response->status)) return expire();
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("ChatGPT token refresh failed (HTTP {}).", response->status));
  }
  auto reply = base::parse_strict(response->body, base::StrictOptions{.reject_duplicate_keys = false, .quote_input = false});
  if (!reply) return expire();
  auto access_token = non_empty_string_member(*reply, "access_token");
  if (!access_token) return expire();

  StoredTokens next = renewed(record, *reply, std::move(*access_token), now_epoch_secs(*account.context.clock));
  if (auto saved = store.save(next); !saved) return std::unexpected(std::move(saved.error()));
  return next;
}

}  // namespace quillora::chatgpt::oauth
