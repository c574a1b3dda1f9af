#pragma once

#include <string>
#include <string_view>

namespace quillora::chatgpt {

// The account service's two hosts: sign-in and tokens live on one, the
// model API on the other. Every URL the account code uses names one of them
// (or a loopback port, for tests).
inline constexpr std::string_view kAuthorizationHost = "auth.openai.com";
inline constexpr std::string_view kApiHost = "api.openai.com";

// Where each request of the account code goes. A default-constructed value
// holds the service's real endpoints, the only ones the application uses;
// tests replace them with loopback URLs.
struct ChatGptEndpoints {
  std::string authorize_url;
  std::string token_url;
  std::string revoke_url;
  std::string responses_url;

  ChatGptEndpoints();
  ChatGptEndpoints(std::string authorize, std::string token, std::string revoke, std::string responses);

  bool operator==(const ChatGptEndpoints&) const = default;
};

}  // namespace quillora::chatgpt
