#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/process_internal.h"

// A start that posix_spawn cannot make: the parent-death signal has to be
// set in the child itself, between fork and exec. Everything else is what
// posix_spawn does for the same command, in the same order.
namespace quillora::base {

namespace {

// Above every descriptor the actions may make (passed targets stay below
// 1024), so no dup2 of theirs can land on the report pipe.
constexpr int kReportFloor = 1024;

[[noreturn]] void report_and_exit(int report, int error) {
  ssize_t ignored = ::write(report, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

int close_range_keeping(int from, int kept) {
  if (from <= kept - 1 && ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(kept - 1), 0) != 0) {
    return errno;
  }
  if (::close_range(static_cast<unsigned>(std::max(from, kept + 1)), UINT_MAX, 0) != 0) return errno;
  return 0;
}

int apply(const ChildAction& action, int report) {
  switch (action.kind) {
    case ChildAction::Kind::kDup2:
      // dup2 onto itself would keep close-on-exec set.
      if (action.fd == action.target) {
        const int flags = ::fcntl(action.fd, F_GETFD);
        if (flags < 0 || ::fcntl(action.fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return errno;
        return 0;
      }
      return ::dup2(action.fd, action.target) < 0 ? errno : 0;
    case ChildAction::Kind::kOpen: {
      const int fd = ::open(action.path.c_str(), action.flags, 0);
      if (fd < 0) return errno;
      if (fd == action.target) return 0;
      const int moved = ::dup2(fd, action.target);
      const int error = moved < 0 ? errno : 0;
      ::close(fd);
      return error;
    }
    case ChildAction::Kind::kClose:
      (void)::close(action.fd);  // as posix_spawn: a closed one is fine
      return 0;
    case ChildAction::Kind::kChdir:
      return ::chdir(action.path.c_str()) != 0 ? errno : 0;
    case ChildAction::Kind::kCloseFrom:
      return close_range_keeping(action.fd, report);
  }
  return EINVAL;
}

// In the forked child: only system calls from here to exec.
[[noreturn]] void become(const ForkPlan& plan, int report, pid_t parent) {
  if (plan.group == ProcessGroup::kNewSession && ::setsid() < 0) report_and_exit(report, errno);
  if (plan.group == ProcessGroup::kNewGroup && ::setpgid(0, 0) != 0) report_and_exit(report, errno);
  if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) report_and_exit(report, errno);
  // The parent may have died before the line above took effect; its
  // signal then never comes.
  if (::getppid() != parent) ::_exit(127);

  const int moved = ::fcntl(report, F_DUPFD_CLOEXEC, kReportFloor);
  if (moved < 0) report_and_exit(report, errno);
  ::close(report);
  report = moved;

  // The parent's handlers mean nothing here, and an ignored signal would
  // stay ignored across exec.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &fallback, nullptr);
  }
  for (const ChildAction& action : *plan.actions) {
    if (int error = apply(action, report)) report_and_exit(report, error);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  report_and_exit(report, errno);
}

}  // namespace

int spawn_with_death_signal(const ForkPlan& plan, pid_t& pid) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  UniqueFd report_read(ends[0]), report_write(ends[1]);

  // Blocked across the fork so no handler of ours runs in the child before
  // it has reset them; the child unblocks them just before exec.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) become(plan, report_write.get(), parent);
  const int fork_error = child < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return fork_error;
  report_write.reset();

  // End of file: the exec closed the report pipe, the program runs.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    pid = child;
    return 0;
  }
  if (n != static_cast<ssize_t>(sizeof error)) error = ECHILD;
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return error == 0 ? ECHILD : error;
}

}  // namespace quillora::base
