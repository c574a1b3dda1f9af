/*
 * Ends an account in two steps: it asks the service to withdraw the token, then clears the local
 * record. The service's answer decides only the warning in the result, while invalid endpoints or
 * a failing store end the sign-out with an error.
 */
#include "chatgpt/oauth/sign_out.h"

#include <mutex>

#include "chatgpt/crypto/allow_list.h"
#include "chatgpt/http.h"
#include "chatgpt/oauth/forms.h"

namespace quillora::chatgpt::oauth {

namespace {

bool revoked(const AccountContext& account, const ChatGptEndpoints& endpoints, const crypto::StoredTokens& record) {
  // A refresh token outlives the access token: it is the one to withdraw,
  // even when empty, since the record then never had a usable one.
  const std::string& token = record.refresh_token ? *record.refresh_token : record.access_token;
  auto response = http::http_post(account.context, endpoints.revoke_url, kFormContentType, std::nullopt,
                                  revocation_form(token, record.client_id), account.stop);
  return response && response->status >= 200 && response->status <= 299;
}

}  // namespace

std::expected<ChatGptSignOutResult, std::string> sign_out_with(const AccountContext& account,
                                                              crypto::TokenStore& store,
                                                              const ChatGptEndpoints& endpoints) {
  if (auto valid = crypto::validate_endpoints(endpoints); !valid) return std::unexpected(std::move(valid.error()));
  auto stored = store.load();
  if (!stored) return std::unexpected(std::move(stored.error()));

  ChatGptSignOutResult result;
  // With no record the request is skipped and the result keeps its defaults: revoked, without a
  // warning.
  if (*stored && !revoked(account, endpoints, **stored)) {
    result.remote_revoked = false;
    result.warning = std::string(kRevocationWarning);
  }
  // Taken after the request, so a slow service does not block a refresh. Clearing still waits for
  // a refresh in progress, whose save would otherwise bring the account back.
  std::lock_guard hold(account.lock->mutex);
  if (auto cleared = store.clear(); !cleared) return std::unexpected(std::move(cleared.error()));
  return result;
}

}  // namespace quillora::chatgpt::oauth
