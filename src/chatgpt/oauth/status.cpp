/*
 * Builds the account status from one store load and writes it, or a sign-out's result, as JSON for
 * the page.
 */
#include "chatgpt/oauth/status.h"

#include <fmt/format.h>

namespace quillora::chatgpt::oauth {

namespace {

// An absent value is written as an explicit null, so the key is present either way.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string manage_usage_url() { return fmt::format("https://{}{}", kWebAppHost, kConnectedAppsPath); }

nlohmann::ordered_json to_json(const ChatGptStatus& status) {
  // An ordered_json object keeps insertion order, so the order of these assignments is the order
  // of the keys in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["configured"] = status.configured;
  out["signedIn"] = status.signed_in;
  out["email"] = or_null(status.email);
  out["model"] = status.model;
  out["notice"] = kUsageNotice;
  out["manageUsageUrl"] = manage_usage_url();
  return out;
}

nlohmann::ordered_json to_json(const ChatGptSignOutResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["signedOut"] = result.signed_out;
  out["remoteRevoked"] = result.remote_revoked;
  out["warning"] = or_null(result.warning);
  return out;
}

std::expected<ChatGptStatus, std::string> status_with(crypto::TokenStore& store) {
  auto stored = store.load();
  if (!stored) return std::unexpected(std::move(stored.error()));
  ChatGptStatus status;
  // The check above was for a failed load; this one is for an empty store, which is no error and
  // leaves the defaults: signed out, no email, the default model.
  if (*stored) {
    status.signed_in = true;
    status.email = (*stored)->email;
    status.model = (*stored)->model;
  }
  return status;
}

}  // namespace quillora::chatgpt::oauth
