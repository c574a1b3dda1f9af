/*
 * Passes ownership between callbacks: `lock` runs a waiter at once or queues it, and a guard's
 * release reaches `unlock`, which gives the front waiter a new guard.
 */
#include "base/async_lock.h"

#include <utility>

namespace quillora::base {

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void AsyncLock::Guard::release() {
  // Emptying `lock_` first makes a second release do nothing, while the local pointer keeps the
  // lock alive through `unlock`.
  if (auto lock = std::exchange(lock_, nullptr)) lock->unlock();
}

std::shared_ptr<AsyncLock> AsyncLock::make() {
  std::shared_ptr<AsyncLock> lock(new AsyncLock());
  lock->self_ = lock;
  return lock;
}

void AsyncLock::lock(Waiter waiter) {
  {
    std::lock_guard held(mutex_);
    if (held_) {
      waiters_.push_back(std::move(waiter));
      return;
    }
    held_ = true;
  }
  waiter(Guard(self_.lock()));
}

void AsyncLock::unlock() {
  Waiter next;
  {
    std::lock_guard held(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // Stays held: ownership passes straight to the next waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Called after `mutex_` is dropped, so the waiter may itself call `lock` or release its guard.
  next(Guard(self_.lock()));
}

bool AsyncLock::locked() const {
  std::lock_guard held(mutex_);
  return held_;
}

}  // namespace quillora::base
