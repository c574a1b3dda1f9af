#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/wake_fd.h"
#include "terminal/pty.h"

// What the page asks of a running terminal, and the queue that carries it
// to the terminal's worker thread without ever making the sender wait.
namespace quillora::terminal {

// The answer to a launch or request the terminal cannot take now.
inline constexpr char kBusy[] = "busy";

// The answer slot of one launch. The worker first claims the launch (it is
// under way at the shell), then either accepts it (and types the line at
// once) or refuses it; the waiter may give up first. Whichever comes first
// wins, so a launch the waiter has already answered "busy" is never typed
// later.
class LaunchReply {
 public:
  using Result = std::expected<void, std::string>;
  using Settled = std::move_only_function<void(Result)>;

  // Worker: the launch is under way; false when the waiter gave up.
  bool claim();
  // Worker: true when the line may be typed; false when the waiter gave up.
  bool accept();
  // Worker: refuses with `text`, unless the waiter gave up already.
  void refuse(std::string text);
  // The worker is gone without answering.
  void drop();

  // Waiter: the answer, or "busy" when the worker has not answered within
  // `timeout`, whether it claimed the launch or not; it can no longer be
  // accepted after that, so an answered launch is never typed later.
  [[nodiscard]] Result wait(std::chrono::steady_clock::duration timeout);
  // Waiter, without holding a thread: `settled` receives the answer once it
  // is there. `give_up` later abandons the launch as `wait` does on a time
  // out; it does nothing once the answer has come.
  void on_settled(Settled settled);
  void give_up();
  // Whether the worker has taken the launch up and not answered it yet.
  [[nodiscard]] bool under_way() const;

 private:
  enum class State { kPending, kClaimed, kAccepted, kRefused, kAbandoned };
  // Moves a pending or claimed slot to `next`; false when it was settled
  // already.
  bool settle(State next, std::string text = {});
  [[nodiscard]] Result result_locked() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kPending;
  std::string refusal_;
  Settled settled_;
};

// The worker's end of one launch: answers "busy" to the waiter when it is
// dropped unanswered (the session ended with the launch still queued).
class LaunchTicket {
 public:
  explicit LaunchTicket(std::shared_ptr<LaunchReply> reply) : reply_(std::move(reply)) {}
  LaunchTicket(LaunchTicket&&) noexcept = default;
  LaunchTicket& operator=(LaunchTicket&&) noexcept = default;
  ~LaunchTicket();

  bool claim();
  bool accept();
  void refuse(std::string text);

 private:
  std::shared_ptr<LaunchReply> reply_;
};

struct WriteRequest {
  std::vector<std::uint8_t> bytes;
};
struct ResizeRequest {
  WindowSize size;
};
struct LaunchRequest {
  std::string line;
  LaunchTicket ticket;
};
using Request = std::variant<WriteRequest, ResizeRequest, LaunchRequest>;

inline constexpr std::size_t kRequestQueueCapacity = 16;

// A bounded queue from the table's threads to one worker, with a
// descriptor that becomes readable when there is something to look at (a
// request, the sender gone, a wake), so that an idle worker sleeps on it.
class RequestQueue {
 public:
  explicit RequestQueue(std::size_t capacity = kRequestQueueCapacity);

  // "busy" when full, "closed" once the worker has gone; the request is
  // then dropped.
  std::expected<void, std::string> push(Request request);

  struct Empty {};
  struct Disconnected {};
  using Taken = std::variant<Request, Empty, Disconnected>;
  // Worker: the oldest request, nothing, or Disconnected once the sending
  // side has gone.
  Taken try_pop();

  // The sending side is gone (the session was dropped).
  void close_sender();
  // The worker is gone: queued requests are dropped, every push is "closed".
  void close_receiver();

  // Readable once something was queued, the sender went, or wake() was
  // called since the last clear_wake(); -1 when no descriptor could be made
  // (the worker then looks again on a timer).
  [[nodiscard]] int wake_fd() const { return wake_.fd(); }
  // Makes the worker look (a stop was asked for).
  void wake() const { wake_.signal(); }
  // Worker: before it looks, so that anything after it wakes it again.
  void clear_wake() const { wake_.clear(); }

 private:
  std::mutex mutex_;
  std::deque<Request> queue_;
  std::size_t capacity_;
  bool sender_open_ = true;
  bool receiver_open_ = true;
  base::WakeFd wake_;
};

}  // namespace quillora::terminal
