#pragma once

#include <mutex>
#include <utility>

namespace quillora::base {

// A value that is only reached under its own lock.
//
//   Guarded<std::set<std::string>> labels;
//   labels.lock()->insert("main");
//   bool known = labels.with([](auto& set) { return set.contains("main"); });
template <typename T>
class Guarded {
 public:
  // The value with its lock held until this goes away.
  template <typename U>
  class Locked {
   public:
    Locked(std::mutex& mutex, U& value) : lock_(mutex), value_(&value) {}
    U& operator*() const { return *value_; }
    U* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    U* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked<T> lock() { return Locked<T>(mutex_, value_); }
  Locked<const T> lock() const { return Locked<const T>(mutex_, value_); }

  // Runs `fn` on the value under the lock and answers what it answers.
  template <typename F>
  decltype(auto) with(F&& fn) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <typename F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard guard(mutex_);
    return std::forward<F>(fn)(value_);
  }

  // A copy taken under the lock.
  T snapshot() const {
    std::lock_guard guard(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace quillora::base
