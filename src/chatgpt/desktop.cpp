/*
 * Binds the account operations to the real Keychain store, the default endpoints and the user's
 * browser. Each operation builds its own short-lived store from the account's context and stop
 * token and hands it to the matching function that does the work, so no state is kept here between
 * calls.
 */
#include "chatgpt/desktop.h"

#include <fmt/format.h>

#include "chatgpt/ask.h"
#include "chatgpt/crypto/keychain_store.h"
#include "chatgpt/endpoints.h"
#include "chatgpt/oauth/sign_in.h"
#include "chatgpt/oauth/sign_out.h"
#include "chatgpt/settings.h"

namespace quillora::chatgpt {

std::expected<oauth::ChatGptStatus, std::string> desktop_status(const oauth::AccountContext& account) {
  crypto::KeychainStore store(account.context, account.stop);
  auto status = oauth::status_with(store);
  // Set only on success, since a failed result has no status to write to.
  if (status) status->configured = configured_client_id(account.context.environment).has_value();
  return status;
}

std::expected<oauth::ChatGptStatus, std::string> desktop_sign_in(const oauth::AccountContext& account) {
  // Checked before anything else, so a missing identifier touches neither the Keychain nor the
  // browser.
  auto client_id = configured_client_id(account.context.environment);
  if (!client_id) return std::unexpected(std::string(kNotConfigured));
  crypto::KeychainStore store(account.context, account.stop);
  oauth::CallbackLimits limits;
  limits.wait = kSignInWait;
  // The lambda holds `account` by reference, which is valid for as long as this call runs; it must
  // not be kept beyond that.
  return oauth::sign_in_with(account, store, ChatGptEndpoints(), *client_id, limits,
                             [&account](const std::string& url) { return open_browser(account.context, url, account.stop); });
}

// Unlike signing in, this asks for no configured client identifier, so an account can be signed
// out after the setting is gone.
std::expected<oauth::ChatGptSignOutResult, std::string> desktop_sign_out(const oauth::AccountContext& account) {
  crypto::KeychainStore store(account.context, account.stop);
  return oauth::sign_out_with(account, store, ChatGptEndpoints());
}

std::expected<ChatGptAskResult, std::string> desktop_ask(const oauth::AccountContext& account,
                                                        const ChatGptAskRequest& request) {
  crypto::KeychainStore store(account.context, account.stop);
  return ask::ask_with(account, store, ChatGptEndpoints(), request);
}

std::expected<void, std::string> open_browser(const base::Context& context, const std::string& url,
                                              std::stop_token stop, std::chrono::milliseconds wait) {
  auto opened = base::open_with_opener(context, url, std::move(stop), wait);
  if (!opened) return std::unexpected(fmt::format("Failed to open browser: {}", opened.error().text));
  return {};
}

}  // namespace quillora::chatgpt
