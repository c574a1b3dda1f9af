#pragma once

// The client end of one Agent Client Protocol connection: JSON-RPC 2.0, one
// message per line, over the standard streams of one coding-agent child.
// `Inner` sends calls and waits for their answers, answers the agent's
// requests, turns its session updates into events, and ends the child with
// its whole process group.
//
// One `Inner` is shared by the session, its reader thread and, while one
// runs, the cancel watchdog.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "acp/protocol.h"
#include "acp/wire_outbox.h"
#include "base/guarded.h"
#include "base/process.h"
#include "base/unique_fd.h"

namespace quillora::acp::wire {

using protocol::AcpEvent;
using protocol::json;
using Duration = std::chrono::steady_clock::duration;
using Instant = std::chrono::steady_clock::time_point;

struct Timeouts {
  // Each handshake call, counted from its start.
  Duration handshake = std::chrono::seconds(60);
  // Silence allowed during a prompt turn, counted from the last activity.
  Duration prompt_idle = std::chrono::seconds(300);
  // How long a cancelled turn may take to end before the agent is killed.
  Duration cancel_grace = std::chrono::seconds(10);
  // How long the agent may take to exit once its input is closed.
  Duration reap_grace = std::chrono::seconds(2);
  // How long it may take to exit after SIGTERM before its group is killed.
  Duration term_wait = std::chrono::milliseconds(500);
};

// Delivers one event to the page; false once the receiver is gone.
using Sink = std::function<bool(const AcpEvent&)>;

// An open permission request of the agent.
struct Ask {
  std::optional<std::string> allow;
  std::optional<std::string> reject;
  json id;  // the request's JSON-RPC id, echoed unchanged
};

// The longest line read, line feed included: what the official protocol
// library accepts by default (32 MiB), so that no message an agent built on
// it may send (a tool call carrying a whole file, a long reply in one
// chunk) ends the session. A line that long costs memory only while it is
// handled: its text, its parsed value and, for a reply chunk, the event
// and its page form, about five times the line at worst, all given back
// once it is handled (the line buffer too, past kKeptLineBuffer). A longer
// line ends the session, and the page is told why (kLineTooLong).
inline constexpr std::size_t kMaxLine = 33'554'432;
// The line buffer kept for the next line; a longer line's is given back.
inline constexpr std::size_t kKeptLineBuffer = 1'048'576;

class Inner {
 public:
  // The agent at the far end: its handle and the group it leads. Without a
  // child (a peer over plain pipes) reaping only closes the input.
  struct Agent {
    std::optional<base::Child> child;
    pid_t pid = 0;
  };

  // Starts the writer of `input`; "acp-start-failed" when it cannot.
  static std::expected<std::shared_ptr<Inner>, std::string> create(base::UniqueFd input, Agent agent,
                                                                   Timeouts timeouts, Sink sink);
  ~Inner();
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  // Sends a request and waits for its answer: its result, or an error text.
  // With `idle` the timeout counts from the last activity, else from the
  // start of the call.
  std::expected<json, std::string> call(std::string_view method, json params, Duration timeout, bool idle);
  // Sends one value as one line.
  std::expected<void, std::string> write(const json& value);
  // Hands an event to the sink; a gone receiver sets `stop`.
  void emit(const AcpEvent& event);
  // The reader: processes the agent's output until it ends, then ends the
  // session. Runs on the "acp-agent" thread.
  void read(base::UniqueFd output);
  // Closes the agent's input (its cue to end); returns at once.
  void close_input();
  // Ends the agent and its group; the exit code when this call reaped it.
  std::optional<int> reap(Duration grace);

  // Prompt turns: at most one in flight, numbered so that a cancel can tell
  // the turn it was meant for from a later one.
  std::optional<std::uint64_t> begin_turn();
  void end_turn(std::uint64_t turn);
  // Waits until `turn` is no longer in flight; false when `deadline` came
  // first.
  bool turn_ends_by(std::uint64_t turn, Instant deadline);
  // The turn in flight, 0 when none.
  [[nodiscard]] std::uint64_t turn_in_flight() const { return turn_.load(); }
  [[nodiscard]] bool busy() const { return turn_in_flight() != 0; }

  void set_session_id(std::string id);
  [[nodiscard]] std::string session_id() const;

  // Takes the open asks out (a cancel answers them all) or one of them.
  std::map<std::uint32_t, Ask> take_asks();
  std::optional<Ask> take_ask(std::uint32_t ticket);

  void request_stop() { stop_.store(true); }
  [[nodiscard]] bool stop_requested() const { return stop_.load(); }
  [[nodiscard]] bool exited() const { return exited_.load(); }
  // Answers every waiting call, and every later one, with `reason`.
  void close_calls(const std::string& reason);

  [[nodiscard]] const Timeouts& timeouts() const { return timeouts_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  // A one-place channel from the reader to one waiting call.
  class ReplySlot {
   public:
    void put(std::expected<json, std::string> answer) {
      {
        std::lock_guard lock(mutex_);
        if (answer_) return;
        answer_ = std::move(answer);
      }
      arrived_.notify_one();
    }

    // The answer, once there; nothing when `until` passes first.
    std::optional<std::expected<json, std::string>> wait_until(Instant until) {
      std::unique_lock lock(mutex_);
      arrived_.wait_until(lock, until, [this] { return answer_.has_value(); });
      return std::move(answer_);
    }

   private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<std::expected<json, std::string>> answer_;
  };
  struct Calls {
    std::map<std::uint64_t, std::shared_ptr<ReplySlot>> waiting;
    std::optional<std::string> closed;  // the reason every call now gets
  };

  Inner(Agent agent, Timeouts timeouts, Sink sink);

  void touch() { *last_activity_.lock() = std::chrono::steady_clock::now(); }
  void handle_line(std::string_view line);
  void handle_response(const json& id, std::expected<json, std::string> answer);
  void handle_notification(const std::string& method, const json& params);
  void handle_request(const std::string& method, json id, const json& params);
  // `cut`: reading ended on a line over kMaxLine.
  void end_of_reading(bool cut);

  base::Guarded<Calls> pending_;
  base::Guarded<std::map<std::uint32_t, Ask>> asks_;
  base::Guarded<Sink> sink_;
  base::Guarded<Instant> last_activity_;
  base::Guarded<std::optional<base::Child>> child_;
  base::Guarded<std::string> session_id_;
  // The exit code of whichever reap got one first.
  base::Guarded<std::optional<int>> exit_code_;
  std::atomic<std::uint64_t> next_id_{1};
  const Timeouts timeouts_;
  const pid_t pid_;
  std::atomic<std::uint32_t> next_ticket_{1};
  std::atomic<std::uint64_t> turn_{0};
  // Changes of turn_ to none are made under it and announced on turn_ended_.
  std::mutex turn_mutex_;
  std::condition_variable turn_ended_;
  std::atomic<std::uint64_t> next_turn_{1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> exited_{false};
  // Makes the reader end without waiting for the agent's output to end:
  // once the agent has been reaped, or can no longer be written to.
  Wake reader_wake_;
  std::unique_ptr<Outbox> stdin_;  // last: its writer stops first
};

// Starts the reader thread, named "acp-agent", on `output`. Throws
// std::system_error when no thread can be started.
std::thread start_reader(std::shared_ptr<Inner> inner, base::UniqueFd output);

}  // namespace quillora::acp::wire
