#pragma once

// Waiting for a condition in a test: polled, under a deadline far above
// what a busy machine needs, so that only a hang reaches it.

#include <chrono>
#include <functional>
#include <thread>

namespace quillora::test {

// True once `done` holds; false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quillora::test
