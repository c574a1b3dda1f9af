/*
 * Stands in for lasting storage by keeping one optional token record in a member behind a mutex.
 * Code under test loads, saves and clears it through the TokenStore interface, while a test seeds
 * it, reads it back, counts the writes and makes loads fail. Each method holds the same lock, so a
 * test may look in while another thread uses the store.
 */
#pragma once

// A token store in memory for the account tests: what it holds, how often
// it was written, and a load error on demand.

#include <mutex>
#include <optional>
#include <string>

#include "chatgpt/crypto/token_store.h"

namespace quillora::chatgpt::testing {

class MemoryStore final : public crypto::TokenStore {
 public:
  MemoryStore() = default;
  explicit MemoryStore(crypto::StoredTokens record) : record_(std::move(record)) {}

  std::expected<std::optional<crypto::StoredTokens>, std::string> load() override {
    std::lock_guard hold(mutex_);
    // The error stays set: every later load fails, while save and clear still work.
    if (load_error_) return std::unexpected(*load_error_);
    return record_;
  }
  std::expected<void, std::string> save(const crypto::StoredTokens& tokens) override {
    std::lock_guard hold(mutex_);
    ++saves_;
    record_ = tokens;
    return {};
  }
  std::expected<void, std::string> clear() override {
    std::lock_guard hold(mutex_);
    ++clears_;
    record_.reset();
    return {};
  }

  std::optional<crypto::StoredTokens> record() const {
    std::lock_guard hold(mutex_);
    return record_;
  }
  int saves() const {
    std::lock_guard hold(mutex_);
    return saves_;
  }
  int clears() const {
    std::lock_guard hold(mutex_);
    return clears_;
  }
  void fail_loads_with(std::string error) {
    std::lock_guard hold(mutex_);
    load_error_ = std::move(error);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<crypto::StoredTokens> record_;
  std::optional<std::string> load_error_;
  int saves_ = 0;
  int clears_ = 0;
};

}  // namespace quillora::chatgpt::testing
