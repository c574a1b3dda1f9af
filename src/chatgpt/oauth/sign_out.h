#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "chatgpt/crypto/token_store.h"
#include "chatgpt/endpoints.h"
#include "chatgpt/oauth/account.h"
#include "chatgpt/oauth/status.h"

namespace quillora::chatgpt::oauth {

inline constexpr std::string_view kRevocationWarning =
    "Could not confirm revocation on OpenAI's side. You can remove the app from ChatGPT settings.";

// Revokes the stored account's refresh token (its access token when the
// record has no refresh token) at `revoke_url`, best effort, then deletes
// the account whatever the service said. Nothing stored: no request, and
// revoked counts as confirmed. A failed revocation only sets the warning.
// Fails with the endpoints' or the store's error text; an unreadable
// record is neither revoked nor deleted.
[[nodiscard]] std::expected<ChatGptSignOutResult, std::string> sign_out_with(const AccountContext& account,
                                                                            crypto::TokenStore& store,
                                                                            const ChatGptEndpoints& endpoints);

}  // namespace quillora::chatgpt::oauth
