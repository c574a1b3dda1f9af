#include "diagnostics/diagnostics.h"

#include <time.h>

#include <utility>

#include "app/build_facts.h"
#include "base/tools.h"
#include "config/configuration.h"
#include "diagnostics/os_version.h"
#include "diagnostics/panic.h"

namespace quillora::diagnostics {

namespace {

std::atomic<Diagnostics*> g_diagnostics{nullptr};

std::uint64_t wall_ms() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return record::epoch_ms(now.tv_sec, now.tv_nsec);
}

template <class Duration>
std::uint64_t whole_ms(Duration elapsed) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Hands panic records to the process-wide sink.
class ProcessSink final : public panic::Sink {
 public:
  void write(record::Record record) override { diagnostics::write(record); }
  void write_line_signal_safe(std::string_view line) noexcept override {
    if (Diagnostics* d = current()) d->write_line_signal_safe(line);
  }
};

}  // namespace

std::optional<std::filesystem::path> log_dir(const base::Environment& environment) {
  // An empty HOME would put the log under the working folder.
  const auto home = environment.get_non_empty("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / "Library" / "Logs" / "Quillora";
}

std::optional<std::filesystem::path> log_dir() { return log_dir(base::Environment::process()); }

Diagnostics::Diagnostics(record::BuildInfo build, log::RotatingLog log, std::shared_ptr<const base::Clock> clock)
    : build_(std::move(build)),
      clock_(clock ? std::move(clock) : base::Clock::real()),
      started_(clock_->steady_now()),
      log_(std::move(log)) {}

bool Diagnostics::try_lock_log() noexcept { return !log_busy_.exchange(true, std::memory_order_acquire); }

void Diagnostics::unlock_log() noexcept { log_busy_.store(false, std::memory_order_release); }

void Diagnostics::write(const record::Record& record) noexcept {
  try {
    std::string line = record::line(wall_ms(), record);
    const std::lock_guard lock(pending_mutex_);
    // A queue that the holder does not empty as fast as it fills (a storm
    // of records while a slow disk holds the log) would grow without end,
    // and a holder that owes every queued line would never get back to its
    // own work: past the bound, or once the holder has written a full
    // queue's worth of other writers' lines, a record is counted, not kept.
    if (holder_spent_ || pending_bytes_ + line.size() > kMaxPendingBytes) {
      ++dropped_;
    } else {
      pending_bytes_ += line.size();
      pending_.push_back(std::move(line));
    }
  } catch (...) {
    // Out of memory while serialising: the record is lost, nothing else.
    return;
  }
  drain_pending();
}

void Diagnostics::drain_pending() noexcept {
  if (try_lock_log()) write_queued_and_unlock();
}

void Diagnostics::write_queued_and_unlock() noexcept {
  // A writer that meets a busy log leaves its line queued and goes on; the
  // holder writes it before it lets go. The holder lets go only when it
  // finds the queue empty, under the queue's lock: a line queued before
  // that is written by it, and a writer that queues after it finds the log
  // free. Once the holder has written a full queue's worth of other
  // writers' lines it is spent: the queue takes no more lines, so the holder
  // writes what is queued and returns, however fast others keep writing.
  std::size_t written = 0;
  while (true) {
    std::deque<std::string> taken;
    std::uint64_t dropped = 0;
    {
      const std::lock_guard lock(pending_mutex_);
      // The records a spent holder turned away are counted for the next
      // holder to report: writing that count would let more arrive.
      if (pending_.empty() && (dropped_ == 0 || holder_spent_)) {
        holder_spent_ = false;
        unlock_log();
        return;
      }
      taken.swap(pending_);
      pending_bytes_ = 0;
      dropped = std::exchange(dropped_, 0);
      if (written >= kMaxPendingBytes) holder_spent_ = true;
    }
    for (const std::string& line : taken) {
      (void)log_.append(line);
      written += line.size();
    }
    if (dropped > 0) {
      try {
        const std::string count = record::line(wall_ms(), record::RecordsDropped{dropped});
        (void)log_.append(count);
        written += count.size();
      } catch (...) {
        // Out of memory: the count is lost with the records it counted.
      }
    }
  }
}

void Diagnostics::write_line_signal_safe(std::string_view line) noexcept {
  if (!try_lock_log()) return;
  (void)log_.append(line);
  unlock_log();
}

void Diagnostics::heartbeat(std::string_view label, const record::Heartbeat& beat) {
  std::optional<watchdog::Recovered> recovered;
  {
    const std::lock_guard lock(watchdog_mutex_);
    recovered = watchdog_.beat(label, clock_->steady_now(), beat.active, beat.crumbs);
  }
  if (recovered) write(record::WebviewRecovered{recovered->window, recovered->blocked_ms});
}

void Diagnostics::window_focused(std::string_view label, bool focused) {
  const std::lock_guard lock(watchdog_mutex_);
  watchdog_.focus_changed(label, focused);
}

void Diagnostics::page_left(std::string_view label) {
  const std::lock_guard lock(watchdog_mutex_);
  watchdog_.page_left(label);
}

void Diagnostics::window_gone(std::string_view label) {
  const std::lock_guard lock(watchdog_mutex_);
  watchdog_.forget(label);
}

void Diagnostics::ping_answered() noexcept {
  host_ms_.store(whole_ms(clock_->steady_now() - started_), std::memory_order_relaxed);
}

void Diagnostics::watchdog_round() {
  const auto now = clock_->steady_now();
  std::vector<watchdog::Freeze> alarms;
  {
    const std::lock_guard lock(watchdog_mutex_);
    alarms = watchdog_.tick(now, clock_->system_now());
  }
  const std::uint64_t elapsed = whole_ms(now - started_);
  const std::uint64_t answered = host_ms_.load(std::memory_order_relaxed);
  const std::uint64_t silence = elapsed > answered ? elapsed - answered : 0;
  const bool host_responsive = silence < static_cast<std::uint64_t>(kHostResponsiveWithin.count());
  for (watchdog::Freeze& alarm : alarms) {
    write(record::WebviewFreeze{build_, alarm.window, alarm.stall_ms, host_responsive, std::move(alarm.breadcrumbs)});
  }
}

Diagnostics* current() noexcept { return g_diagnostics.load(std::memory_order_acquire); }

void start() {
  const base::Context context = base::Context::from_process();
  start(StartOptions{context.environment, context.tools.system_version_file, context.clock});
}

void start(const StartOptions& options) {
  if (current() != nullptr) return;
  auto dir = log_dir(options.environment);
  if (!dir) return;
  log::RotatingLog log(std::move(*dir));
  auto build = record::BuildInfo::make(app::build_facts::commit(), config::built_in_configuration().version,
                                       app::build_facts::date(), os_version::read(options.os_version_source));
  // Lives for the rest of the process: panic handlers and detached threads
  // may reach it at any moment, even during exit.
  auto* fresh = new Diagnostics(build, std::move(log), options.clock);
  Diagnostics* expected = nullptr;
  if (!g_diagnostics.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    return;
  }
  panic::install(build, std::make_shared<ProcessSink>());
  fresh->write(record::SessionStart{std::move(build)});
}

void write(const record::Record& record) noexcept {
  if (Diagnostics* d = current()) d->write(record);
}

}  // namespace quillora::diagnostics
