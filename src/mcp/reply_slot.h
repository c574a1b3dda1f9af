#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/json.h"

namespace quillora::mcp {

// A one-shot answer: the first value sent is kept, later ones are dropped.
// The waiting side gives up at its deadline or when stop is requested.
class ReplySlot {
 public:
  void send(base::json value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_ = std::move(value);
    }
    ready_.notify_all();
  }

  std::optional<base::json> wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, stop, deadline, [&] { return value_.has_value(); });
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::optional<base::json> value_;
};

}  // namespace quillora::mcp
