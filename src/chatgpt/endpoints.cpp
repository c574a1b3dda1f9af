/*
 * Builds the set of four service URLs, either the defaults made from the two host constants or
 * values given by the caller. The allow list compares against the same constants, so a changed
 * host stays accepted there.
 */
#include "chatgpt/endpoints.h"

#include <utility>

#include <fmt/format.h>

namespace quillora::chatgpt {

ChatGptEndpoints::ChatGptEndpoints()
    : authorize_url(fmt::format("https://{}/api/accounts/authorize", kAuthorizationHost)),
      token_url(fmt::format("https://{}/api/accounts/oauth/token", kAuthorizationHost)),
      revoke_url(fmt::format("https://{}/oauth/revoke", kAuthorizationHost)),
      responses_url(fmt::format("https://{}/v1/responses", kApiHost)) {}

// Takes the URLs as given, without checking them.
ChatGptEndpoints::ChatGptEndpoints(std::string authorize, std::string token, std::string revoke,
                                   std::string responses)
    : authorize_url(std::move(authorize)),
      token_url(std::move(token)),
      revoke_url(std::move(revoke)),
      responses_url(std::move(responses)) {}

}  // namespace quillora::chatgpt
