#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>

#include "base/opener.h"
#include "base/tools.h"
#include "chatgpt/oauth/account.h"
#include "chatgpt/records.h"
#include "chatgpt/oauth/status.h"

// The account operations and the ask as the application runs them: the
// Keychain store, the service's endpoints and the user's browser.
namespace quillora::chatgpt {

// How long a sign-in waits for the browser to come back.
inline constexpr std::chrono::minutes kSignInWait{5};

inline constexpr std::string_view kNotConfigured = "ChatGPT sign-in is not configured.";

// The stored account, configured as the environment says now.
[[nodiscard]] std::expected<oauth::ChatGptStatus, std::string> desktop_status(const oauth::AccountContext& account);

// Fails with `kNotConfigured`, opening no browser, when no client
// identifier is configured.
[[nodiscard]] std::expected<oauth::ChatGptStatus, std::string> desktop_sign_in(const oauth::AccountContext& account);

[[nodiscard]] std::expected<oauth::ChatGptSignOutResult, std::string> desktop_sign_out(
    const oauth::AccountContext& account);

// The ask of the signed-in account about the request's deck.
[[nodiscard]] std::expected<ChatGptAskResult, std::string> desktop_ask(const oauth::AccountContext& account,
                                                                      const ChatGptAskRequest& request);

// Shows `url` with the desktop's opener, waiting for it at most `wait`: an
// opener that waits for the browser it started must not hold the sign-in
// while the browser comes back. Fails with "Failed to open browser: {}"
// only when the opener cannot start; its exit status is not looked at.
[[nodiscard]] std::expected<void, std::string> open_browser(const base::Context& context, const std::string& url,
                                                            std::stop_token stop = {},
                                                            std::chrono::milliseconds wait = base::kOpenerWait);

}  // namespace quillora::chatgpt
