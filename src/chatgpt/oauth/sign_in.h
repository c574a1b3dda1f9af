#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "chatgpt/crypto/token_store.h"
#include "chatgpt/endpoints.h"
#include "chatgpt/oauth/account.h"
#include "chatgpt/oauth/loopback.h"
#include "chatgpt/oauth/status.h"

namespace quillora::chatgpt::oauth {

// Shows the authorize URL to the user; fails with a text that ends the
// sign-in unchanged.
using BrowserOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// The OAuth authorization-code flow with PKCE: opens the authorize page
// through `open_browser`, waits on a loopback listener for the browser to
// come back (at most `limits.wait` after the opener returned), exchanges
// the code at `token_url`, checks the ID token's nonce, saves the account
// and answers with the stored status (configured true). A failure writes
// nothing and keeps an earlier account; the listener is closed on every
// path.
[[nodiscard]] std::expected<ChatGptStatus, std::string> sign_in_with(const AccountContext& account,
                                                                    crypto::TokenStore& store,
                                                                    const ChatGptEndpoints& endpoints,
                                                                    std::string_view client_id,
                                                                    const CallbackLimits& limits,
                                                                    const BrowserOpener& open_browser);

}  // namespace quillora::chatgpt::oauth
