#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/async_lock.h"

// The queue of each window's calls to commands that answer in the order
// sent: one lock per window label, waited for without a thread, kept only
// while someone holds or waits for it.
//
// A call keeps its window's turn until it answers, or for `hold` at most.
// A call that runs longer (git waiting on a commit hook or a signing prompt
// the user left open) lets the window's later calls start, so its reading
// rows (status, diff, log) answer from the repository as it stands instead
// of waiting with no end; the long call answers when it ends. Within the
// bound, order is kept exactly: a read sent after a write sees the write.
namespace quillora::app {

// How long one call holds its window's turn at most.
inline constexpr std::chrono::milliseconds kTurnHold{2000};

class WindowOrder {
 public:
  // One call's place in its window's order; given up by `release` or when
  // the last holder lets it go, whichever comes first.
  class Turn {
   public:
    explicit Turn(base::AsyncLock::Guard guard) : guard_(std::move(guard)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // Hands the window's turn on; later calls do nothing. Any thread.
    void release();

   private:
    std::mutex mutex_;
    base::AsyncLock::Guard guard_;
  };

  explicit WindowOrder(std::chrono::milliseconds hold = kTurnHold);
  WindowOrder(const WindowOrder&) = delete;
  WindowOrder& operator=(const WindowOrder&) = delete;
  ~WindowOrder();

  // The window's lock: the one in use, or a new one when none is.
  [[nodiscard]] std::shared_ptr<base::AsyncLock> lock_of(std::string_view label);

  // The turn `guard` gave, given up by the call or after `hold` at most.
  [[nodiscard]] std::shared_ptr<Turn> take(base::AsyncLock::Guard guard);

 private:
  struct State {
    explicit State(std::chrono::milliseconds hold) : hold(hold) {}
    const std::chrono::milliseconds hold;
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<base::AsyncLock>, std::less<>> locks;
    // Turns by the instant they must be given up at the latest.
    std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<Turn>> due;
    std::condition_variable_any due_changed;
  };
  static void watch(State& state, std::stop_token stop);

  // Shared with the watcher: giving a turn up starts the window's next
  // call, whose closure may hold the last reference to this order, so the
  // order can end on the watcher's own thread; the watcher then reads only
  // this state, which it keeps alive itself.
  std::shared_ptr<State> state_;
  // Gives up the turns that reach their bound.
  std::jthread watcher_;
};

}  // namespace quillora::app
