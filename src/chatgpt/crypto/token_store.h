#pragma once

#include <expected>
#include <optional>
#include <string>

#include "chatgpt/crypto/stored_tokens.h"

namespace quillora::chatgpt::crypto {

// Where the signed-in account lives. Callers hold it by reference, so tests
// can hand the account code a store of their own.
class TokenStore {
 public:
  virtual ~TokenStore() = default;

  // The stored account; nothing when no one is signed in.
  [[nodiscard]] virtual std::expected<std::optional<StoredTokens>, std::string> load() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> save(const StoredTokens& tokens) = 0;
  // Forgets the account.
  [[nodiscard]] virtual std::expected<void, std::string> clear() = 0;

 protected:
  TokenStore() = default;
  TokenStore(const TokenStore&) = default;
  TokenStore& operator=(const TokenStore&) = default;
};

}  // namespace quillora::chatgpt::crypto
