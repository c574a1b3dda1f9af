#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/environment.h"
#include "diagnostics/log.h"
#include "diagnostics/record.h"
#include "diagnostics/watchdog.h"

// The diagnostics sink: the process-wide `Diagnostics` value, its start-up
// and the one entry point through which every record is written. Writing
// never waits: a record that meets a busy log is queued and written by the
// thread that holds the log, and no failure is ever reported to the caller
// or the user.
namespace quillora::diagnostics {

// HOME/Library/Logs/Quillora; none without a HOME. Creates nothing.
std::optional<std::filesystem::path> log_dir(const base::Environment& environment);
// The same from the process's environment snapshot.
std::optional<std::filesystem::path> log_dir();

class Diagnostics {
 public:
  Diagnostics(record::BuildInfo build, log::RotatingLog log,
              std::shared_ptr<const base::Clock> clock = base::Clock::real());
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  [[nodiscard]] const record::BuildInfo& build() const noexcept { return build_; }
  [[nodiscard]] std::chrono::steady_clock::time_point started() const noexcept { return started_; }
  [[nodiscard]] const base::Clock& clock() const noexcept { return *clock_; }
  [[nodiscard]] const log::RotatingLog& log() const noexcept { return log_; }

  // Stamps and appends one record. When the log is in use (by any thread,
  // this one included further up its stack) the line is queued instead and
  // the holder appends it before it lets go: nothing waits, and nothing is
  // lost unless the queue is full (`kMaxPendingBytes`), when the record is
  // counted in a "records-dropped" record.
  void write(const record::Record& record) noexcept;
  // Appends a finished line; async-signal-safe, so it cannot queue: a line
  // that meets a busy log is dropped.
  void write_line_signal_safe(std::string_view line) noexcept;

  // --- the page-freeze watchdog (main thread and the watchdog thread) ---
  // A heartbeat from the window `label`; writes "webview-recovered" when it
  // ends a declared freeze.
  void heartbeat(std::string_view label, const record::Heartbeat& beat);
  void window_focused(std::string_view label, bool focused);
  void page_left(std::string_view label);
  void window_gone(std::string_view label);

  // The main thread's answer to the watchdog's ping: the milliseconds from
  // `started` to now.
  void ping_answered() noexcept;
  // One round of the watchdog thread after its sleep: ticks with the
  // clock's instants and writes a "webview-freeze" record per alarm, saying
  // whether the main thread answered a ping within the last 2 s.
  void watchdog_round();

  // Runs `work` with the watchdog locked (tests inspect the state this way).
  template <class Work>
  decltype(auto) with_watchdog(Work&& work) {
    const std::lock_guard lock(watchdog_mutex_);
    return std::forward<Work>(work)(watchdog_);
  }

  // The main thread counts as answering when it ran a ping this recently.
  static constexpr std::chrono::milliseconds kHostResponsiveWithin{2000};
  // The most bytes of lines queued for a busy log (half a log file); a
  // record past it is dropped, and a "records-dropped" record says how many
  // were once the log is free. Once a holder has written this much of
  // other writers' lines, the queue takes no more until it lets go: it
  // writes at most twice this much for others, and leaves no line queued.
  static constexpr std::size_t kMaxPendingBytes = 1U << 20;

 private:
  // Takes the log as a writer does (tests/support/diagnostics_log_held.h).
  friend class LogHolder;
  bool try_lock_log() noexcept;
  void unlock_log() noexcept;
  // Takes the log if it is free and writes the queued lines.
  void drain_pending() noexcept;
  // With the log taken: writes the queued lines, then lets the log go once
  // the queue is empty.
  void write_queued_and_unlock() noexcept;

  record::BuildInfo build_;
  std::shared_ptr<const base::Clock> clock_;
  std::chrono::steady_clock::time_point started_;
  // Guards the log; only ever tried, never waited for, so a writer cannot
  // block and a failing thread cannot deadlock on it.
  std::atomic<bool> log_busy_{false};
  log::RotatingLog log_;
  // Lines of writers that met a busy log, oldest first, their size, and
  // how many records met the queue full since the log was last written.
  std::mutex pending_mutex_;
  std::deque<std::string> pending_;
  std::size_t pending_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  // The holder has written a full queue's worth of other writers' lines.
  bool holder_spent_ = false;
  std::mutex watchdog_mutex_;
  watchdog::Watchdog watchdog_;
  std::atomic<std::uint64_t> host_ms_{0};
};

// What `start` reads from its surroundings.
struct StartOptions {
  base::Environment environment;
  std::filesystem::path os_version_source;
  std::shared_ptr<const base::Clock> clock = base::Clock::real();
};

// The process-wide value; null until `start` filled it (never emptied).
Diagnostics* current() noexcept;

// Starts the sink once per process: with a HOME, fills the process-wide
// value, installs the panic hook and writes the session-start record.
// Without a HOME diagnostics stay off for the run. Later calls do nothing.
void start();
void start(const StartOptions& options);

// Writes through the process-wide value; dropped while it is empty.
void write(const record::Record& record) noexcept;

}  // namespace quillora::diagnostics
