#pragma once

// Waiting for a condition in a test: polled, under the one patience that
// only a hang reaches (support/patience.h).

#include <chrono>
#include <functional>
#include <thread>

#include "support/patience.h"

namespace quillora::test {

// True once `done` holds; false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quillora::test
