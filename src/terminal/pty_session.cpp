#include "terminal/pty_session.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <span>

#include "base/detached_thread.h"
#include "framework/core/page_value.h"
#include "terminal/process.h"

namespace quillora::terminal {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kStartFailed = "start-failed";
constexpr const char* kInputTooLarge = "input-too-large";

void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

std::uint32_t exit_code_of(const base::ExitStatus& status) {
  if (auto code = status.code()) return static_cast<std::uint32_t>(*code);
  return 1;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Whether the shell has ended, leaving it unreaped so that its pid (the id
// of its session) stays ours until every signal has been sent. A failed
// check counts as ended.
bool has_ended(const base::Child& child) {
  auto exited = child.has_exited();
  return !exited || *exited;
}

// One read as "output" events of at most kReadChunk bytes, in order; false
// once the page is gone.
bool send_output(const framework::Channel& events, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto piece = bytes.first(std::min(bytes.size(), kReadChunk));
    if (!events.send(TerminalEvent::output({piece.begin(), piece.end()}).to_message())) return false;
    bytes = bytes.subspan(piece.size());
  }
  return true;
}

}  // namespace

nlohmann::ordered_json TerminalEvent::to_message() const {
  nlohmann::ordered_json event;
  if (kind == Kind::kOutput) {
    event["kind"] = "output";
    event["bytes"] = nlohmann::ordered_json::binary(bytes);
  } else {
    event["kind"] = "exit";
    event["code"] = code;
  }
  return event;
}

nlohmann::ordered_json TerminalEvent::to_json() const { return framework::page_value(to_message()); }

// ---- PtyWorker ----

PtyWorker::PtyWorker(base::Child child, Pty pty, std::string terminal, std::optional<PromptHooks> hooks,
                     SessionTimings timings)
    : child_(std::move(child)),
      pty_(std::move(pty)),
      pid_(child_.pid()),
      terminal_(std::move(terminal)),
      exit_fd_(base::open_process_fd(pid_)),
      timings_(timings),
      hooks_(std::move(hooks)),
      marks_(hooks_ ? hooks_->nonce() : std::string()) {}

void PtyWorker::handle(Request request) {
  if (auto* write = std::get_if<WriteRequest>(&request)) {
    pending_input_.append(write->bytes.begin(), write->bytes.end());
  } else if (auto* resize = std::get_if<ResizeRequest>(&request)) {
    (void)pty_.resize(resize->size);
  } else if (auto* launch = std::get_if<LaunchRequest>(&request)) {
    if (launch->ticket.claim()) {
      launching_.emplace(std::move(launch->line), std::move(launch->ticket),
                         SteadyClock::now() + timings_.launch_bound);
      (void)advance_launch();
    }
  }
}

PromptLaunch::Next PtyWorker::advance_launch() {
  if (!launching_) return PromptLaunch::Next::kAnswered;
  std::string typed;
  const bool line_empty = typed_.line_empty(marks_.marks());
  const auto next = launching_->advance(
      {pty_, pid_, terminal_, marks_.marks(), line_empty, typed_.entered_since_mark(), empty_reads_}, typed);
  if (next == PromptLaunch::Next::kAnswered) {
    pending_input_ += typed;
    launching_.reset();
  }
  return next;
}

int PtyWorker::sleep_limit_ms() const {
  if (!launching_) return -1;
  // The bound of the launch's answer, not a look again: what moves a
  // launch on is the shell's output, which wakes the sleep by itself.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(launching_->deadline() - SteadyClock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void PtyWorker::wait(const RequestQueue& requests, int timeout_ms, std::optional<Backlog> backlog) const {
  // While the page is behind, the terminal's output is left where it is.
  const short output = backlog ? 0 : POLLIN;
  std::array<pollfd, 4> entries{{
      {pty_.fd(), static_cast<short>(output | (pending_input_.empty() ? 0 : POLLOUT)), 0},
      {requests.wake_fd(), POLLIN, 0},
      {exit_fd_.get(), POLLIN, 0},
      {backlog ? backlog->progress_fd : -1, POLLIN, 0},
  }};
  // Without a descriptor for requests, for the shell's end or for the
  // page's progress, look again now and then. So too while input waits: a terminal may report room
  // only once its reader has moved on, after the wake-up it gave.
  if (requests.wake_fd() < 0 || !exit_fd_ || !pending_input_.empty() || (backlog && backlog->progress_fd < 0)) {
    const int idle = static_cast<int>(timings_.idle.count());
    timeout_ms = timeout_ms < 0 ? idle : std::min(timeout_ms, idle);
  }
  (void)::poll(entries.data(), entries.size(), timeout_ms);  // a negative descriptor is skipped
}

void PtyWorker::run(RequestQueue& requests, const std::atomic<bool>& stop, const framework::Channel& events) {
  std::array<std::uint8_t, kReadBytes> buffer{};
  bool exited = false;
  // Whether the last look found the queue empty: only then may the worker
  // sleep on the queue's descriptor.
  bool queue_empty = false;
  for (;;) {
    // Cleared before the stop flag and the queue are read, so that a later
    // push or stop wakes the sleep below.
    requests.clear_wake();
    if (stop.load(std::memory_order_acquire)) break;
    advance_launch();
    const bool taking = pending_input_.empty() && !launching_;
    if (taking) {
      auto taken = requests.try_pop();
      if (std::holds_alternative<RequestQueue::Disconnected>(taken)) break;
      queue_empty = !std::holds_alternative<Request>(taken);
      if (auto* request = std::get_if<Request>(&taken)) handle(std::move(*request));
    }
    if (!pending_input_.empty()) {
      ssize_t n = pty_.write({reinterpret_cast<const std::uint8_t*>(pending_input_.data()), pending_input_.size()});
      if (n > 0) {
        typed_.wrote(std::string_view(pending_input_).substr(0, static_cast<std::size_t>(n)));
        pending_input_.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && !would_block(errno)) {
        break;
      }
    }
    // The page is behind: leave the output in the terminal, whose full
    // buffer then holds the program back, and sleep until the page takes
    // some (or a request, a stop or the shell's end comes).
    std::size_t undelivered = events.undelivered();
    if (undelivered >= timings_.undelivered_limit) {
      // Armed before the second look: what the page takes after it wakes
      // the sleep.
      const int progress = events.watch_progress();
      undelivered = events.undelivered();
      if (undelivered >= timings_.undelivered_limit) {
        if (!events.is_open()) break;
        if (pending_input_.empty() && !launching_ && !(taking && queue_empty)) continue;
        wait(requests, sleep_limit_ms(), Backlog{progress});
        continue;
      }
    }
    // No more than the events the page may still have waiting.
    const std::size_t room = (timings_.undelivered_limit - undelivered) * kReadChunk;
    ssize_t n = pty_.read(std::span(buffer).first(std::min(buffer.size(), room)));
    if (n > 0) {
      marks_.read(std::span(buffer).first(static_cast<std::size_t>(n)),
                  [&](const PromptMarks& before, const PromptMarks& after) { typed_.marked(before, after); });
      if (!send_output(events, std::span(buffer).first(static_cast<std::size_t>(n)))) break;
      continue;
    }
    if (n < 0 && would_block(errno)) {
      ++empty_reads_;
      if (has_ended(child_)) {
        exited = true;
        break;
      }
      // The shell has printed all it had: a launch looks at it once more,
      // and may ask for one more read before it believes what it saw.
      if (launching_) {
        const auto next = advance_launch();
        if (next != PromptLaunch::Next::kWaitForTheShell) continue;
      }
      // Free to take requests, but the queue was not seen empty since its
      // descriptor was cleared: look before sleeping on it.
      if (pending_input_.empty() && !launching_ && !(taking && queue_empty)) continue;
      // Woken by the next output at once: a terminal buffer holds only a
      // few kilobytes, so a fixed sleep would cap the flow at that much
      // per sleep.
      wait(requests, sleep_limit_ms());
      continue;
    }
    // End of file, or EIO once nothing holds the terminal's other end any
    // more: the shell is most likely gone already.
    exited = has_ended(child_);
    break;
  }
  std::uint32_t code = reap(exited);
  (void)events.send(TerminalEvent::exit(code).to_message());
}

std::uint32_t PtyWorker::reap(bool exited) {
  if (!child_.valid()) return 1;
  base::Child child = std::move(child_);
  if (!exited) {
    process::signal_session(pid_, SIGHUP);
    std::this_thread::sleep_for(timings_.hangup_grace);
  }
  // Also after the shell's own end: whatever it left running in its
  // session goes with it.
  process::kill_session(pid_);
  pty_.close();
  if (auto status = child.wait_until(SteadyClock::now() + timings_.reap_deadline)) return exit_code_of(*status);
  auto shared_child = std::make_shared<base::Child>(std::move(child));
  base::start_detached(
      [shared_child] {
        name_this_thread("terminal-reap");
        (void)shared_child->wait();
      },
      // No thread: the child goes unwaited; its own destructor leaves the
      // reaping to the background.
      [] {});
  return 1;
}

// ---- PtySession ----

std::expected<std::unique_ptr<PtySession>, std::string> PtySession::open(std::uint32_t id,
                                                                         const std::filesystem::path& folder,
                                                                         WindowSize size, framework::Channel events,
                                                                         const base::Context& context,
                                                                         SessionTimings timings) {
  auto pair = open_pty(size);
  if (!pair) return std::unexpected(std::string(kStartFailed));
  std::string shell = context.environment.get_non_empty("SHELL").value_or(context.tools.login_shell_fallback);
  base::Command command(shell, {"-l"});
  command.cwd = folder;
  command.env_base(context.environment).env_set("TERM", "xterm-256color").env_set("COLORTERM", "truecolor");
  // Without its hooks the shell still runs; only launches are refused.
  std::optional<PromptHooks> hooks;
  if (auto made = PromptHooks::create(context.environment)) hooks = std::move(*made);
  if (hooks) {
    for (const auto& [name, value] : hooks->variables()) command.env_set(name, value);
  }
  command.in = base::Stdio::terminal(pair->slave_path);
  command.out = base::Stdio::terminal(pair->slave_path);
  command.err = base::Stdio::terminal(pair->slave_path);
  // Leader of a new session that opens the terminal first: the terminal
  // becomes its controlling one, so job control and Ctrl-C work.
  command.group = base::ProcessGroup::kNewSession;
  auto child = base::spawn(command);
  pair->slave.reset();
  if (!child) return std::unexpected(std::string(kStartFailed));
  pid_t pid = child->pid();
  if (pid <= 0) return std::unexpected(std::string(kStartFailed));  // the Child kills and reaps it

  auto shared = std::make_shared<Shared>();
  auto worker = std::make_unique<PtyWorker>(std::move(*child), std::move(pair->master), pair->slave_path,
                                            std::move(hooks), timings);
  std::thread thread;
  try {
    thread = std::thread([worker = std::move(worker), shared, events = std::move(events)]() mutable {
      name_this_thread("terminal-pty");
      worker->run(shared->requests, shared->stop, events);
      worker.reset();
      shared->finished.store(true, std::memory_order_release);
      // Let queued launches hear "busy" now rather than at their time-out.
      // Last: a request answered "closed" finds the session finished, so
      // that its window can start a new one at once.
      shared->requests.close_receiver();
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string(kStartFailed));
  }
  return std::unique_ptr<PtySession>(new PtySession(id, pid, std::move(shared), std::move(thread)));
}

PtySession::PtySession(std::uint32_t id, pid_t pid, std::shared_ptr<Shared> shared, std::thread worker)
    : id_(id), pid_(pid), shared_(std::move(shared)), worker_(std::move(worker)) {}

PtySession::~PtySession() {
  stop();
  shared_->requests.close_sender();
  if (worker_.joinable()) worker_.join();
}

std::expected<void, std::string> PtySession::request(Request request) { return shared_->requests.push(std::move(request)); }

std::expected<std::shared_ptr<LaunchReply>, std::string> PtySession::launch(std::string line) {
  if (line.size() > kMaxInputBytes) return std::unexpected(std::string(kInputTooLarge));
  auto reply = std::make_shared<LaunchReply>();
  auto queued = request(LaunchRequest{std::move(line), LaunchTicket(reply)});
  if (!queued) return std::unexpected(std::move(queued.error()));
  return reply;
}

void PtySession::stop() {
  shared_->stop.store(true, std::memory_order_release);
  shared_->requests.wake();
}

}  // namespace quillora::terminal
