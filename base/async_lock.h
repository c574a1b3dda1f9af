#pragma once

// A lock that is waited for without a thread: a waiter leaves what it wants
// to do once the lock is free, and the holder that releases it hands the
// lock on to the first waiter. No thread ever blocks on it.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quillora::base {

class AsyncLock {
 public:
  // Holds the lock; releasing it (destruction) hands it to the next waiter.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    [[nodiscard]] bool holds() const { return lock_ != nullptr; }
    // Hands the lock on now.
    void release();

   private:
    friend class AsyncLock;
    explicit Guard(std::shared_ptr<AsyncLock> lock) : lock_(std::move(lock)) {}
    std::shared_ptr<AsyncLock> lock_;
  };

  using Waiter = std::move_only_function<void(Guard)>;

  // Made shared, since a guard keeps its lock alive.
  [[nodiscard]] static std::shared_ptr<AsyncLock> make();

  // Calls `waiter` with the guard once the lock is the caller's: at once on
  // this thread when it is free, otherwise on the thread that releases it,
  // in the order the waiters came. Waiters should be short (post the real
  // work elsewhere): they run inside the releasing holder's release.
  void lock(Waiter waiter);

  // True while someone holds it (for tests and diagnostics).
  [[nodiscard]] bool locked() const;

 private:
  AsyncLock() = default;
  void unlock();

  std::weak_ptr<AsyncLock> self_;
  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace quillora::base
