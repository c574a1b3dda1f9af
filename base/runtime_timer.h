#pragma once

// Delayed calls ("in 600 ms, do this") on one timer thread, cancellable.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace quillora::base {

// Calls run one after another on the timer's own thread, so they must be
// short: post real work to a pool or the main thread. Destroying the timer
// drops the calls not yet due and waits for one that is running.
class Timer {
 public:
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Calls `fn` once `delay` has passed. A call that throws is ignored.
  Id after(Clock::duration delay, std::move_only_function<void()> fn);

  // True when the call was still pending and now never runs; false when it
  // already ran, is running, or was never scheduled.
  bool cancel(Id id);

 private:
  struct Entry {
    Id id;
    std::move_only_function<void()> fn;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, Entry> due_;
  std::unordered_map<Id, std::multimap<Clock::time_point, Entry>::iterator> by_id_;
  Id next_id_ = 1;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace quillora::base
