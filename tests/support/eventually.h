#pragma once

// Waiting for a condition in a test: polled, under the one patience that
// only a hang reaches (support/patience.h).

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/patience.h"

namespace quillora::test {

// True once `done` holds; false when `patience` ran out first. `progress`
// (when given) tells how far the work `done` waits for got, and each change
// restarts the patience.
inline bool eventually(const std::function<bool()>& done, Patience& patience,
                       const std::function<std::string()>& progress = {}) {
  for (;;) {
    if (done()) return true;
    if (progress) patience.saw(progress());
    if (patience.ran_out()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// True once `done` holds; false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  Patience patience(limit);
  return eventually(done, patience);
}

}  // namespace quillora::test
