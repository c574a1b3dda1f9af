#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "base/tools.h"
#include "framework/core/ipc.h"
#include "terminal/prompt_hooks.h"
#include "terminal/prompt_launch.h"
#include "terminal/pty.h"
#include "terminal/requests.h"

// One login shell on a pseudo-terminal for one window, served by a worker
// thread of its own that types the page's input, streams the terminal's
// output to the page and, at the end, takes down the shell's whole session.
namespace quillora::terminal {

// The most bytes one write or launch may carry.
inline constexpr std::size_t kMaxInputBytes = 65'536;
// The most bytes of one "output" event.
inline constexpr std::size_t kReadChunk = 1024;
// The most bytes taken from the terminal by one read, sent as events of at
// most kReadChunk: a terminal hands over up to 4 KiB at a time, and one read
// for them costs a quarter of the system calls of four.
inline constexpr std::size_t kReadBytes = 4 * kReadChunk;

// One message on the page's channel.
struct TerminalEvent {
  enum class Kind { kOutput, kExit };
  Kind kind = Kind::kOutput;
  std::vector<std::uint8_t> bytes;  // kOutput
  std::uint32_t code = 0;           // kExit

  static TerminalEvent output(std::vector<std::uint8_t> bytes) { return {Kind::kOutput, std::move(bytes), 0}; }
  static TerminalEvent exit(std::uint32_t code) { return {Kind::kExit, {}, code}; }
  // {"kind":"output","bytes":[…]} or {"kind":"exit","code":n}: what the
  // page receives.
  [[nodiscard]] nlohmann::ordered_json to_json() const;
  // The same as sent on the channel: the bytes as a binary value, which
  // costs no JSON number per byte on the way to the page.
  [[nodiscard]] nlohmann::ordered_json to_message() const;
};

// The times and bounds of a session; tests shorten them.
struct SessionTimings {
  // The worker's look again while typed input waits for room, or when the
  // system gives no descriptor to wait on for the shell's end, for
  // requests or for the page's progress (otherwise it sleeps until one of
  // them).
  std::chrono::milliseconds idle{16};
  // Between SIGHUP and SIGKILL when a running shell is stopped.
  std::chrono::milliseconds hangup_grace{100};
  // How long reaping waits for the killed shell before a thread takes over.
  std::chrono::milliseconds reap_deadline{5'000};
  // Output events the page may have waiting before the worker stops
  // reading: the terminal then holds the program back, as a real one does
  // with a slow screen. About 128 KiB in flight, what the page has in
  // hand and what waits for it together: the page stays supplied, and
  // what the shell printed before a Ctrl+C shows within a few frames.
  std::size_t undelivered_limit = 128;
  // The longest a launch waits for the shell's prompt, both phases
  // together, from the moment the worker takes it: a prompt's own short
  // job fits in it. A little under the 2 s the launch command waits for its
  // answer, so that the worker's reason, not a bare "busy", is what the
  // page hears.
  std::chrono::milliseconds launch_bound{1'800};
};

// The shell's process and its terminal, owned by the worker thread alone.
class PtyWorker {
 public:
  PtyWorker(base::Child child, Pty pty, std::string terminal, std::optional<PromptHooks> hooks,
            SessionTimings timings);

  // The worker thread's body: loops until the session ends, then reaps the
  // shell and sends the one "exit" event.
  void run(RequestQueue& requests, const std::atomic<bool>& stop, const framework::Channel& events);
  // Ends the shell's session and answers its exit code; `exited` tells
  // whether the shell is already known to have ended (then no SIGHUP).
  std::uint32_t reap(bool exited);

 private:
  void handle(Request request);

  // Moves the launch on by what the shell shows now.
  PromptLaunch::Next advance_launch();
  // How long the worker may sleep: until a launch's bound, else -1 (no time).
  [[nodiscard]] int sleep_limit_ms() const;
  // A page behind with the output: the channel's descriptor that turns
  // readable when the page takes some (-1: none, look again now and then).
  struct Backlog {
    int progress_fd = -1;
  };
  // Sleeps until the terminal has output (while the page is not behind)
  // or room for input, a request or a stop comes, the shell ends, the page
  // takes output or goes, or `timeout` passes (-1: no time).
  void wait(const RequestQueue& requests, int timeout_ms, std::optional<Backlog> backlog = std::nullopt) const;

  base::Child child_;
  Pty pty_;
  pid_t pid_;
  std::string terminal_;
  base::UniqueFd exit_fd_;
  SessionTimings timings_;
  std::string pending_input_;
  // The shell's prompt hooks: their files stay while the shell runs.
  std::optional<PromptHooks> hooks_;
  // What a launch learns from the reads and the writes: the marks the
  // hooks printed, the reads that found no output, and what was typed
  // around the shell's latest new line.
  PromptMarkReader marks_;
  std::uint64_t empty_reads_ = 0;
  TypedLines typed_;
  std::optional<PromptLaunch> launching_;
};

// A running terminal as the terminal table holds it.
class PtySession {
 public:
  // Starts `shell` ("-l", TERM=xterm-256color, COLORTERM=truecolor, the
  // prompt hooks' variables, the rest of `environment`) in `folder` on a
  // new terminal of `size`, and its worker. "start-failed" when any of it
  // fails; no event is sent then. Hooks that cannot be written leave the
  // shell without them: it runs, and launches are refused.
  static std::expected<std::unique_ptr<PtySession>, std::string> open(std::uint32_t id,
                                                                      const std::filesystem::path& folder,
                                                                      WindowSize size, framework::Channel events,
                                                                      const base::Context& context,
                                                                      SessionTimings timings = {});

  // Stops the session and waits for its worker: the shell has been reaped
  // and "exit" sent when this returns (up to about 5.1 s). Never on a task
  // worker or the main thread.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  [[nodiscard]] std::uint32_t id() const { return id_; }
  // The shell's process id, which is also its session id.
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Queues a request without waiting: "busy" when 16 are waiting, "closed"
  // when the worker has ended.
  std::expected<void, std::string> request(Request request);
  // Queues a launch line; "input-too-large" past kMaxInputBytes. The reply
  // says whether the worker typed it.
  std::expected<std::shared_ptr<LaunchReply>, std::string> launch(std::string line);

  // Asks the worker to end; it reaps the shell on its own thread.
  void stop();
  // True once asked to end (stop, or the drop).
  [[nodiscard]] bool stopping() const { return shared_->stop.load(std::memory_order_acquire); }
  // True once the worker thread has returned.
  [[nodiscard]] bool finished() const { return shared_->finished.load(std::memory_order_acquire); }

 private:
  struct Shared {
    RequestQueue requests;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
  };
  PtySession(std::uint32_t id, pid_t pid, std::shared_ptr<Shared> shared, std::thread worker);

  std::uint32_t id_;
  pid_t pid_;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace quillora::terminal
