#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/process.h"
#include "base/tools.h"
#include "chatgpt/crypto/token_store.h"

namespace quillora::chatgpt::crypto {

// The Keychain item that holds the account.
inline constexpr std::string_view kKeychainService = "vexa.desktop.chatgpt";
inline constexpr std::string_view kKeychainAccount = "chatgpt-oauth";

// The account in one generic-password item, reached only through the
// `security` tool (`ToolPaths::security_on_path`). It keeps nothing in
// memory: every operation runs the tool once, in a group of its own, and
// waits for it. The record travels on the tool's standard input, never in
// its arguments.
class KeychainStore final : public TokenStore {
 public:
  // `stop` (the application's quit) ends a tool run in flight.
  explicit KeychainStore(base::Context context, std::stop_token stop = {});

  // Any failure of the tool (no item, a locked keychain, no keychain
  // service at all) reads as signed out; only a tool that cannot start or a
  // record that cannot be read is an error.
  [[nodiscard]] std::expected<std::optional<StoredTokens>, std::string> load() override;
  [[nodiscard]] std::expected<void, std::string> save(const StoredTokens& tokens) override;
  // Never fails: a missing item or a tool that cannot start are ignored.
  [[nodiscard]] std::expected<void, std::string> clear() override;

 private:
  base::RunOptions run_options() const;

  base::Context context_;
  std::stop_token stop_;
};

// The tool's printed password, trimmed: the record's JSON text itself or its
// hex form (either case). Fails with "Invalid Keychain payload",
// "Invalid UTF-8 Keychain payload: {}" or "Invalid Keychain payload: {}".
// Nothing is absent.
[[nodiscard]] std::expected<std::optional<StoredTokens>, std::string> read_keychain_payload(std::string_view printed);

// The one command line `save` writes to the tool: the record as lower-case
// hex of its JSON text, ending in a line feed.
[[nodiscard]] std::string keychain_save_line(const StoredTokens& tokens);

}  // namespace quillora::chatgpt::crypto
