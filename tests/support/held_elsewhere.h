#pragma once

// Holding a lock of the application on a thread of its own, as a worker in
// the middle of its work does, so that a test can show who waits for it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/patience.h"

namespace quillora::test {

// Runs `hold` on a thread of its own; `hold` takes its lock and calls
// `while_held`, which returns once released (or the patience has run out,
// so that a test that waits for the wrong thing ends). Constructed once the
// lock is held.
class LockHeldElsewhere {
 public:
  using Hold = std::function<void(const std::function<void()>& while_held)>;

  explicit LockHeldElsewhere(Hold hold)
      : holder_([this, hold = std::move(hold)] {
          hold([this] {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            ran_out_ = !changed_.wait_for(lock, kPatience, [this] { return released_; });
          });
        }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  LockHeldElsewhere(const LockHeldElsewhere&) = delete;
  LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;
  ~LockHeldElsewhere() {
    release();
    holder_.join();
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  // True when the lock was let go because the patience ran out, not by release.
  bool ran_out() {
    std::lock_guard lock(mutex_);
    return ran_out_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  bool ran_out_ = false;
  std::thread holder_;  // last: started once the members it uses exist
};

}  // namespace quillora::test
