#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/detached_thread.h"
#include "base/process.h"
#include "base/process_internal.h"

namespace quillora::base {

namespace {

// How long a destructor waits for a killed child before handing it to a
// background reaper.
constexpr auto kReapGrace = std::chrono::milliseconds(20);
// Polling steps when no process descriptor is available.
constexpr auto kFirstPollStep = std::chrono::milliseconds(1);
constexpr auto kLongestPollStep = std::chrono::milliseconds(20);

void reap_blocking(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Without a thread the zombie stays until the application ends: better
// than blocking the caller, which may be a destructor.
void reap_in_background(pid_t pid) { start_detached([pid] { reap_blocking(pid); }, nullptr); }

}  // namespace

UniqueFd open_process_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  // pidfd_open makes its descriptor close-on-exec already.
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#else
  (void)pid;
#endif
  return UniqueFd();
}

struct Child::State {
  pid_t pid = -1;
  bool leads_group = false;
  UniqueFd process_fd;
  UniqueFd in, out, err;

  // Guards `status`, `stopped` and every signal sent to `pid`, so a signal
  // can never be sent after the pid has been reaped and possibly reused.
  std::mutex mutex;
  std::optional<ExitStatus> status;
  bool stopped = false;

  // Requires `mutex`. The group when it leads one, else the child alone.
  bool signal_all(int sig) const {
    if (leads_group) return ::killpg(pid, sig) == 0;
    return !status && ::kill(pid, sig) == 0;
  }

  // SIGTERM, then SIGKILL to what is left after `grace`; reaps the child.
  void stop(std::chrono::milliseconds grace) {
    {
      std::lock_guard lock(mutex);
      if (!reap_if_ended()) {
        stopped = true;
        signal_all(SIGTERM);
      }
    }
    auto deadline = std::chrono::steady_clock::now() + grace;
    auto step = kFirstPollStep;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        // Done once the child is reaped and nothing of its group is left
        // (killpg with signal 0 only asks whether anyone is there).
        if (reap_if_ended() && (!leads_group || ::killpg(pid, 0) != 0)) return;
        if (std::chrono::steady_clock::now() >= deadline) {
          signal_all(SIGKILL);
          break;
        }
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          step, deadline - std::chrono::steady_clock::now()));
      step = std::min<std::chrono::milliseconds>(step * 2, kLongestPollStep);
    }
    // After SIGKILL the child cannot linger; wait for it outside the lock.
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (reap_if_ended()) return;
      }
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno != EINTR) {
        std::lock_guard lock(mutex);
        if (!reap_if_ended()) status = ExitStatus(W_EXITCODE(255, 0));
        return;
      }
    }
  }

  // On the requesting thread: hands the stop to a thread of its own, so
  // that thread never waits out the grace; without one, SIGKILL at once.
  struct OnStop {
    std::weak_ptr<State> weak;
    std::chrono::milliseconds grace;
    void operator()() const {
      auto state = weak.lock();
      if (!state) return;
      start_detached([state, grace = grace] { state->stop(grace); },
                     [state] {
                       std::lock_guard lock(state->mutex);
                       if (state->reap_if_ended()) return;
                       state->stopped = true;
                       state->signal_all(SIGKILL);
                     });
    }
  };
  // Last: removed first, before anything it could touch goes.
  std::optional<std::stop_callback<OnStop>> on_stop;

  // Requires `mutex`.
  std::optional<ExitStatus> reap_if_ended() {
    if (status) return status;
    int raw = 0;
    pid_t result;
    do {
      result = ::waitpid(pid, &raw, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid) {
      status = ExitStatus(raw);
    } else if (result < 0 && errno == ECHILD) {
      // Someone else reaped it (SIGCHLD set to be ignored): nothing to learn.
      status = ExitStatus(W_EXITCODE(255, 0));
    }
    return status;
  }
};

Child ChildFactory::make(Spawned spawned, std::stop_token stop, std::chrono::milliseconds stop_grace) {
  Child child;
  child.state_ = std::make_shared<Child::State>();
  auto& state = *child.state_;
  state.pid = spawned.pid;
  state.leads_group = spawned.leads_group;
  state.in = std::move(spawned.in);
  state.out = std::move(spawned.out);
  state.err = std::move(spawned.err);
  if (stop.stop_possible()) state.on_stop.emplace(stop, Child::State::OnStop{child.state_, stop_grace});
  return child;
}

Child::Child() = default;
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->reap_if_ended()) return;
  }
  kill_group(SIGKILL);
  if (wait_until(std::chrono::steady_clock::now() + kReapGrace)) return;
  std::lock_guard lock(state_->mutex);
  if (!state_->reap_if_ended()) reap_in_background(state_->pid);
}

pid_t Child::pid() const { return state_ ? state_->pid : -1; }

std::optional<pid_t> Child::group() const {
  if (state_ && state_->leads_group) return state_->pid;
  return std::nullopt;
}

UniqueFd Child::take_stdin() { return state_ ? std::move(state_->in) : UniqueFd(); }
UniqueFd Child::take_stdout() { return state_ ? std::move(state_->out) : UniqueFd(); }
UniqueFd Child::take_stderr() { return state_ ? std::move(state_->err) : UniqueFd(); }

std::optional<ExitStatus> Child::try_wait() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->reap_if_ended();
}

std::optional<ExitStatus> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (!state_) return std::nullopt;
  if (deadline == std::chrono::steady_clock::time_point::max()) return wait();
  {
    // Opened on first use only, while the child is known not to be reaped,
    // so it cannot refer to a recycled pid.
    std::lock_guard lock(state_->mutex);
    if (state_->reap_if_ended()) return state_->status;
    if (!state_->process_fd) state_->process_fd = open_process_fd(state_->pid);
  }
  auto step = kFirstPollStep;
  for (;;) {
    if (auto status = try_wait()) return status;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    auto remaining = deadline - now;
    if (state_->process_fd) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
      int timeout_ms = static_cast<int>(std::min<long long>(ms, 60'000));
      pollfd entry{state_->process_fd.get(), POLLIN, 0};
      ::poll(&entry, 1, timeout_ms);  // EINTR or a timeout just loops
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, remaining));
      step = std::min<std::chrono::milliseconds>(step * 2, kLongestPollStep);
    }
  }
}

std::optional<ExitStatus> Child::wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  if (!state_) return std::nullopt;
  if (!stop.stop_possible()) return wait_until(deadline);
  StopWake wake(stop);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->reap_if_ended()) return state_->status;
    if (!state_->process_fd) state_->process_fd = open_process_fd(state_->pid);
  }
  for (;;) {
    if (auto status = try_wait()) return status;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || stop.stop_requested()) return std::nullopt;
    // Without a process or wake descriptor, short steps keep both checks live.
    bool exact = state_->process_fd && wake.fd() >= 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    int timeout_ms = static_cast<int>(std::min<long long>(ms, exact ? 60'000 : kLongestPollStep.count()));
    pollfd entries[2] = {{state_->process_fd.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    ::poll(entries, 2, timeout_ms);  // a negative descriptor is skipped; EINTR just loops
  }
}

std::optional<ExitStatus> Child::wait_for(std::chrono::steady_clock::duration timeout) {
  return wait_until(std::chrono::steady_clock::now() + timeout);
}

std::expected<bool, int> Child::has_exited() const {
  if (!state_) return std::unexpected(ECHILD);
  std::lock_guard lock(state_->mutex);
  if (state_->status) return true;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      // WNOHANG leaves si_pid zero while the child still runs.
      return info.si_pid != 0;
    }
    if (errno != EINTR) return std::unexpected(errno);
  }
}

bool Child::ended_by(std::chrono::steady_clock::time_point deadline) const {
  if (!state_) return true;
  {
    // Opened while the child is known not to be reaped, so it cannot refer
    // to a recycled pid.
    std::lock_guard lock(state_->mutex);
    if (state_->status) return true;
    if (!state_->process_fd) state_->process_fd = open_process_fd(state_->pid);
  }
  auto step = kFirstPollStep;
  for (;;) {
    auto ended = has_exited();
    if (!ended || *ended) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto remaining = deadline - now;
    if (state_->process_fd) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
      pollfd entry{state_->process_fd.get(), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<long long>(ms, 60'000)));  // EINTR or a timeout just loops
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, remaining));
      step = std::min<std::chrono::milliseconds>(step * 2, kLongestPollStep);
    }
  }
}

ExitStatus Child::wait() {
  if (!state_) return ExitStatus(W_EXITCODE(255, 0));
  for (;;) {
    if (auto status = try_wait()) return *status;
    // Sleeps until the child has ended without reaping it, so the lock is
    // not held while waiting and kill() from another thread still works.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) < 0 && errno != EINTR) {
      std::lock_guard lock(state_->mutex);
      if (auto status = state_->reap_if_ended()) return *status;
      // Not our child any more (reaped elsewhere): nothing can be learnt.
      state_->status = ExitStatus(W_EXITCODE(255, 0));
      return *state_->status;
    }
  }
}

bool Child::kill(int sig) {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->status) return false;
  return ::kill(state_->pid, sig) == 0;
}

bool Child::kill_group(int sig) {
  if (!state_) return false;
  if (!state_->leads_group) return kill(sig);
  std::lock_guard lock(state_->mutex);
  // The group id stays valid after the leader is reaped while any member is
  // left, and a pid is not handed out again while a group bears it.
  return ::killpg(state_->pid, sig) == 0;
}

ExitStatus Child::stop(std::chrono::milliseconds grace) {
  if (!state_) return ExitStatus(W_EXITCODE(255, 0));
  state_->stop(grace);
  std::lock_guard lock(state_->mutex);
  return *state_->status;
}

bool Child::stopped() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

void Child::detach() {
  if (!state_) return;
  std::shared_ptr<State> state = std::move(state_);
  state->on_stop.reset();  // a detached child runs on whatever happens
  std::lock_guard lock(state->mutex);
  if (!state->reap_if_ended()) reap_in_background(state->pid);
}

}  // namespace quillora::base
