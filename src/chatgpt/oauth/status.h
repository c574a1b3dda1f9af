#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chatgpt/crypto/token_store.h"

// What the page shows of the account, and what a sign-out answers.
namespace quillora::chatgpt::oauth {

// The model an account asks when the page names none.
inline constexpr std::string_view kDefaultModel = "gpt-5";
inline constexpr std::string_view kUsageNotice =
    "This conversation is sent to OpenAI and counts toward your ChatGPT plan usage.";
// The ChatGPT web app's page where the user withdraws the application's
// access and sees the plan's usage.
inline constexpr std::string_view kWebAppHost = "chatgpt.com";
inline constexpr std::string_view kConnectedAppsPath = "/#settings/ConnectedApps";

struct ChatGptStatus {
  bool configured = false;
  bool signed_in = false;
  std::optional<std::string> email;
  std::string model{kDefaultModel};

  bool operator==(const ChatGptStatus&) const = default;
};

struct ChatGptSignOutResult {
  bool signed_out = true;
  bool remote_revoked = true;
  std::optional<std::string> warning;

  bool operator==(const ChatGptSignOutResult&) const = default;
};

// "https://chatgpt.com/#settings/ConnectedApps"
[[nodiscard]] std::string manage_usage_url();

// Keys in declaration order, the two fixed texts included; no email is null.
[[nodiscard]] nlohmann::ordered_json to_json(const ChatGptStatus& status);
[[nodiscard]] nlohmann::ordered_json to_json(const ChatGptSignOutResult& result);

// The stored account as the page sees it (configured left false: the
// caller knows the configuration). The expiry is not looked at, so an
// account whose access token ran out still shows as signed in. A load
// error is returned unchanged.
[[nodiscard]] std::expected<ChatGptStatus, std::string> status_with(crypto::TokenStore& store);

}  // namespace quillora::chatgpt::oauth
