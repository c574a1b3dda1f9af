#include "base/runtime_timer.h"

#include <utility>

namespace quillora::base {

Timer::Timer() : thread_([this] { run(); }) {}

Timer::~Timer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Timer::Id Timer::after(Clock::duration delay, std::move_only_function<void()> fn) {
  Id id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    auto it = due_.emplace(Clock::now() + delay, Entry{id, std::move(fn)});
    by_id_.emplace(id, it);
  }
  changed_.notify_all();
  return id;
}

bool Timer::cancel(Id id) {
  std::move_only_function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto found = by_id_.find(id);
  if (found == by_id_.end()) return false;
  dropped = std::move(found->second->second.fn);
  due_.erase(found->second);
  by_id_.erase(found);
  return true;
}

void Timer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    if (first->first > Clock::now()) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    auto fn = std::move(first->second.fn);
    by_id_.erase(first->second.id);
    due_.erase(first);
    lock.unlock();
    try {
      fn();
    } catch (...) {
      // A delayed call has nobody to report to; it must not end the thread.
    }
    fn = nullptr;
    lock.lock();
  }
  // Pending calls are dropped; their captures are destroyed here, unlocked.
  auto pending = std::move(due_);
  due_.clear();
  by_id_.clear();
  lock.unlock();
}

}  // namespace quillora::base
