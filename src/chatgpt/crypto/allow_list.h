#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "chatgpt/endpoints.h"

namespace quillora::chatgpt::crypto {

// Passes only the service's two hosts over https (port 443 at most spelled
// out) and http://127.0.0.1 with a port from 1 to 65535. Fails with
// "Disallowed characters in ChatGPT endpoint: {url}" for a control byte,
// space, double quote, "@" or backslash anywhere, else with "Disallowed
// ChatGPT endpoint: {url}".
[[nodiscard]] std::expected<void, std::string> assert_allowed_endpoint(std::string_view url);

// The first failure of `assert_allowed_endpoint` over the four URLs in field
// order.
[[nodiscard]] std::expected<void, std::string> validate_endpoints(const ChatGptEndpoints& endpoints);

}  // namespace quillora::chatgpt::crypto
