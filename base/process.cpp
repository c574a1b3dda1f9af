#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/detached_thread.h"
#include "base/process_internal.h"
#include "base/tools.h"

namespace quillora::base {

namespace {

// execvp's search path when the child's environment has no PATH.
constexpr const char* kDefaultSearchPath = "/usr/bin:/bin";
// Passed descriptors are small numbers by nature; a cap keeps a wrong one
// from making the child close thousands of descriptors one by one.
constexpr int kMaxPassedTarget = 1024;

SpawnError spawn_error(int error, const Command& command) { return SpawnError{error, error_text(error), command.program}; }

// A new close-on-exec pipe whose ends are both above 2, so that dup2 onto
// 0-2 in the child always makes a fresh, inheritable copy.
std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  for (UniqueFd* end : {&read_end, &write_end}) {
    if (end->get() > 2) continue;
    int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(errno);
    end->reset(moved);
  }
  return std::pair{std::move(read_end), std::move(write_end)};
}

// Every signal number, including the two the C library keeps for itself
// (SIGRTMIN-2, SIGRTMIN-1 here) that sigfillset leaves out: posix_spawn
// otherwise sets those to SIG_IGN for the child, and an ignored signal
// survives exec. Everything stays blocked until the exec, so restoring
// the default action in the child is safe.
void fill_every_signal(sigset_t& set) {
  sigfillset(&set);
  constexpr int kBitsPerWord = 8 * sizeof(set.__val[0]);
  for (int sig = 1; sig < SIGRTMIN; ++sig) {
    set.__val[(sig - 1) / kBitsPerWord] |= 1UL << ((sig - 1) % kBitsPerWord);
  }
}

// RAII for the posix_spawn attribute objects.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Everything a spawn needs, built before the spawn call so that the call
// itself (which may run in a forked child for detached starts) allocates
// nothing.
class Prepared {
 public:
  int prepare(const Command& command, std::optional<ProcessGroup> group_override, Spawned& spawned) {
    std::optional<Environment> environment;
    if (!command.inherits_environment()) {
      environment = command.environment();
      env_.emplace(*environment);
    }
    if (int error = resolve_program(command, environment)) return error;

    argv_strings_.push_back(command.arg0.value_or(command.program));
    argv_strings_.insert(argv_strings_.end(), command.args.begin(), command.args.end());
    for (auto& arg : argv_strings_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);

    UniqueFd stdin_end;
    if (int error = connect(command.in, STDIN_FILENO, stdin_end, /*input=*/true)) return error;
    if (command.in.kind == Stdio::Kind::kBytes) {
      spawned.inputs.push_back({STDIN_FILENO, std::move(stdin_end), command.in.bytes});
    } else {
      spawned.in = std::move(stdin_end);
    }
    if (int error = connect(command.out, STDOUT_FILENO, spawned.out, false)) return error;
    if (command.err.kind == Stdio::Kind::kStdout) {
      if (int error = add_dup2(STDOUT_FILENO, STDERR_FILENO)) return error;
    } else if (int error = connect(command.err, STDERR_FILENO, spawned.err, false)) {
      return error;
    }
    if (command.cwd) {
      cwd_ = command.cwd->string();
      if (int error = add_chdir(cwd_.c_str())) return error;
    }
    int highest = STDERR_FILENO;
    if (int error = pass_descriptors(command, spawned, highest)) return error;
    // Whatever leaked without close-on-exec (from libraries) stops here.
    if (int error = add_closefrom(highest + 1)) return error;

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    fill_every_signal(all);
    ::posix_spawnattr_setsigmask(setup_.attr(), &none);
    ::posix_spawnattr_setsigdefault(setup_.attr(), &all);
    ProcessGroup group = group_override.value_or(command.group);
    if (group == ProcessGroup::kNewGroup) {
      flags |= POSIX_SPAWN_SETPGROUP;
      ::posix_spawnattr_setpgroup(setup_.attr(), 0);
    } else if (group == ProcessGroup::kNewSession) {
      flags |= POSIX_SPAWN_SETSID;
    }
    spawned.leads_group = group != ProcessGroup::kInherit;
    group_ = group;
    death_signal_ = command.parent_death_signal;
    ::posix_spawnattr_setflags(setup_.attr(), flags);
    return 0;
  }

  // Async-signal-safe enough for a forked child: no allocation of ours.
  int spawn(pid_t& pid) {
    char* const* envp = env_ ? env_->envp() : ::environ;
    if (death_signal_) {
      // posix_spawn has no way to set it: the same steps after a fork.
      return spawn_with_death_signal(
          ForkPlan{program_.c_str(), argv_.data(), envp, &child_actions_, group_, *death_signal_}, pid);
    }
    return ::posix_spawn(&pid, program_.c_str(), setup_.actions(), setup_.attr(), argv_.data(), envp);
  }

  // Parent copies of the child's ends: closed once the child has them.
  void close_child_ends() { child_ends_.clear(); }

 private:
  // Each step the child takes before exec, both for posix_spawn and for a
  // start after a fork.
  int add_dup2(int from, int to) {
    child_actions_.push_back({ChildAction::Kind::kDup2, from, to, 0, {}});
    return ::posix_spawn_file_actions_adddup2(setup_.actions(), from, to);
  }
  int add_open(int target, const char* path, int flags) {
    child_actions_.push_back({ChildAction::Kind::kOpen, -1, target, flags, path});
    return ::posix_spawn_file_actions_addopen(setup_.actions(), target, path, flags, 0);
  }
  int add_close(int fd) {
    child_actions_.push_back({ChildAction::Kind::kClose, fd, -1, 0, {}});
    return ::posix_spawn_file_actions_addclose(setup_.actions(), fd);
  }
  int add_chdir(const char* path) {
    child_actions_.push_back({ChildAction::Kind::kChdir, -1, -1, 0, path});
    return ::posix_spawn_file_actions_addchdir_np(setup_.actions(), path);
  }
  int add_closefrom(int from) {
    child_actions_.push_back({ChildAction::Kind::kCloseFrom, from, -1, 0, {}});
    return ::posix_spawn_file_actions_addclosefrom_np(setup_.actions(), from);
  }

  int resolve_program(const Command& command, const std::optional<Environment>& environment) {
    if (command.program.find('/') != std::string::npos) {
      program_ = command.program;
      return 0;
    }
    std::optional<std::string> path = environment ? environment->get("PATH") : std::nullopt;
    if (!environment) {
      if (const char* own = ::getenv("PATH")) path = own;
    }
    auto found = find_in_search_path(command.program, path ? *path : kDefaultSearchPath);
    if (!found) return ENOENT;
    // A relative PATH entry means the application's folder here; exec
    // would read it against the child's working folder.
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(*found, ignored);
    program_ = absolute.empty() ? found->string() : absolute.string();
    return 0;
  }

  // After the standard streams, so their sources are used before any of
  // these targets is overwritten. Sources are copied above the highest
  // target first, so no dup2 here can replace a source still to be used.
  int pass_descriptors(const Command& command, Spawned& spawned, int& highest) {
    std::vector<bool> taken;
    for (const auto& passed : command.passed_fds) {
      if (passed.target <= STDERR_FILENO || passed.target >= kMaxPassedTarget) return EINVAL;
      if (taken.size() <= static_cast<std::size_t>(passed.target)) taken.resize(passed.target + 1);
      if (taken[passed.target]) return EINVAL;
      taken[passed.target] = true;
      highest = std::max(highest, passed.target);
    }
    for (const auto& passed : command.passed_fds) {
      const Stdio& source = passed.source;
      switch (source.kind) {
        case Stdio::Kind::kNull:
          if (int error = add_open(passed.target, "/dev/null", O_RDONLY)) {
            return error;
          }
          break;
        case Stdio::Kind::kFd:
        case Stdio::Kind::kBytes: {
          UniqueFd child_end;
          if (source.kind == Stdio::Kind::kFd) {
            child_end.reset(::fcntl(source.fd, F_DUPFD_CLOEXEC, highest + 1));
            if (!child_end) return errno;
          } else {
            auto pipe = make_pipe();
            if (!pipe) return pipe.error();
            child_end.reset(::fcntl(pipe->first.get(), F_DUPFD_CLOEXEC, highest + 1));
            if (!child_end) return errno;
            spawned.inputs.push_back({passed.target, std::move(pipe->second), source.bytes});
          }
          if (int error = add_dup2(child_end.get(), passed.target)) {
            return error;
          }
          child_ends_.push_back(std::move(child_end));
          break;
        }
        default:
          return EINVAL;
      }
    }
    // Descriptors between the targets would otherwise stay open in the child.
    for (int fd = STDERR_FILENO + 1; fd < highest; ++fd) {
      if (taken[fd]) continue;
      if (int error = add_close(fd)) return error;
    }
    return 0;
  }

  int connect(const Stdio& stdio, int target, UniqueFd& parent_end, bool input) {
    switch (stdio.kind) {
      case Stdio::Kind::kInherit:
        return 0;
      case Stdio::Kind::kNull:
      case Stdio::Kind::kStdout:  // only meaningful for stderr, handled by the caller
        return add_open(target, "/dev/null", input ? O_RDONLY : O_WRONLY);
      case Stdio::Kind::kPipe:
      case Stdio::Kind::kBytes: {
        if (!input && stdio.kind == Stdio::Kind::kBytes) {
          return add_open(target, "/dev/null", O_WRONLY);
        }
        auto pipe = make_pipe();
        if (!pipe) return pipe.error();
        auto& [read_end, write_end] = *pipe;
        UniqueFd& child_end = input ? read_end : write_end;
        if (int error = add_dup2(child_end.get(), target)) return error;
        parent_end = input ? std::move(write_end) : std::move(read_end);
        child_ends_.push_back(std::move(child_end));
        return 0;
      }
      case Stdio::Kind::kTerminal:
        // No O_NOCTTY: after setsid the first terminal opened becomes the
        // controlling one.
        return add_open(target, stdio.path.c_str(), O_RDWR);
      case Stdio::Kind::kFd: {
        // A private copy above 2, so an earlier dup2 onto 0-2 cannot change
        // what this one refers to.
        int copy = ::fcntl(stdio.fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) return errno;
        child_ends_.emplace_back(copy);
        return add_dup2(copy, target);
      }
    }
    return EINVAL;
  }

  SpawnSetup setup_;
  std::optional<EnvBlock> env_;
  std::string program_;
  std::string cwd_;
  std::vector<std::string> argv_strings_;
  std::vector<char*> argv_;
  std::vector<UniqueFd> child_ends_;
  std::vector<ChildAction> child_actions_;
  ProcessGroup group_ = ProcessGroup::kInherit;
  std::optional<int> death_signal_;
};

// Writes every input to its end (or until the child stops reading),
// all together so that a child reading them in any order is served.
void feed_until_done(InputFeeder& feeder) {
  std::vector<pollfd> entries;
  while (!feeder.done()) {
    entries.clear();
    std::size_t count = feeder.add_to(entries);
    if (::poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      feeder.close_all();
      return;
    }
    feeder.handle(entries.data(), count);
  }
}

}  // namespace

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::string error_text(int error) {
  const char* text = ::strerrordesc_np(error);
  return text ? std::string(text) : fmt::format("Unknown error {}", error);
}

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  bool was_pending = false;
  if (!sigismember(&previous, SIGPIPE)) {
    sigset_t pending;
    ::sigpending(&pending);
    was_pending = sigismember(&pending, SIGPIPE);
  }
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending && !sigismember(&previous, SIGPIPE)) {
    // Take the SIGPIPE this write raised for our thread, so that unblocking
    // does not deliver it.
    struct timespec zero {};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return n;
}

// ---- Command ----

Command Command::from_argv(std::vector<std::string> argv) {
  Command command;
  if (argv.empty()) return command;
  command.program = std::move(argv.front());
  command.args.assign(std::make_move_iterator(argv.begin() + 1), std::make_move_iterator(argv.end()));
  return command;
}

Command& Command::env_base(Environment base) {
  base_ = std::move(base);
  edits_.clear();
  return *this;
}

Command& Command::env_clear() { return env_base(Environment{}); }

Command& Command::env_set(std::string name, std::string value) {
  edits_.emplace_back(Set{std::move(name), std::move(value)});
  return *this;
}

Command& Command::env_remove(std::string name) {
  edits_.emplace_back(Remove{std::move(name)});
  return *this;
}

Command& Command::env_remove_if(std::function<bool(std::string_view)> predicate) {
  edits_.emplace_back(RemoveIf{std::move(predicate)});
  return *this;
}

Environment Command::environment() const {
  Environment result = base_ ? *base_ : Environment::capture();
  for (const auto& edit : edits_) {
    if (auto* set = std::get_if<Set>(&edit)) {
      result.set(set->name, set->value);
    } else if (auto* remove = std::get_if<Remove>(&edit)) {
      result.remove(remove->name);
    } else if (auto* remove_if = std::get_if<RemoveIf>(&edit)) {
      result.remove_if(remove_if->predicate);
    }
  }
  return result;
}

// ---- ExitStatus ----

bool ExitStatus::success() const { return WIFEXITED(raw_) && WEXITSTATUS(raw_) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw_)) return WEXITSTATUS(raw_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw_)) return WTERMSIG(raw_);
  return std::nullopt;
}

bool ExitStatus::core_dumped() const { return WIFSIGNALED(raw_) && WCOREDUMP(raw_); }

std::string ExitStatus::to_string() const {
  if (auto exit_code = code()) return fmt::format("exit status: {}", *exit_code);
  if (auto sig = signal()) {
    const char* abbrev = ::sigabbrev_np(*sig);
    std::string text = abbrev ? fmt::format("signal: {} (SIG{})", *sig, abbrev) : fmt::format("signal: {}", *sig);
    if (core_dumped()) text += " (core dumped)";
    return text;
  }
  return fmt::format("unrecognised wait status: {}", raw_);
}

// ---- starting ----

Command& Command::pass_fd(int target, Stdio source) {
  passed_fds.push_back({target, std::move(source)});
  return *this;
}

std::optional<ProcessGroup> group_for(const Command& command, const std::stop_token& stop) {
  if (stop.stop_possible() && command.group == ProcessGroup::kInherit) return ProcessGroup::kNewGroup;
  return std::nullopt;
}

std::expected<Spawned, SpawnError> start_process(const Command& command, std::optional<ProcessGroup> group) {
  Spawned spawned;
  Prepared prepared;
  if (int error = prepared.prepare(command, group, spawned)) return std::unexpected(spawn_error(error, command));
  if (int error = prepared.spawn(spawned.pid)) return std::unexpected(spawn_error(error, command));
  prepared.close_child_ends();
  return spawned;
}

std::expected<Child, SpawnError> spawn(const Command& command, std::stop_token stop,
                                       std::chrono::milliseconds stop_grace) {
  auto spawned = start_process(command, group_for(command, stop));
  if (!spawned) return std::unexpected(spawned.error());
  auto feeder = std::make_shared<InputFeeder>(std::move(spawned->inputs));
  Child child = ChildFactory::make(std::move(*spawned), std::move(stop), stop_grace);
  if (!feeder->done()) {
    // A thread, so that a child which reads slowly (or never) cannot block
    // the caller; it ends when the bytes are written or the child stops
    // reading. Without one the child cannot get its input: it must not run.
    bool started = start_detached([feeder] { feed_until_done(*feeder); }, nullptr);
    if (!started) return std::unexpected(spawn_error(EAGAIN, command));
  }
  return child;
}

std::expected<void, SpawnError> spawn_detached(const Command& command) {
  Command detached = command;
  detached.parent_death_signal.reset();  // a detached child is meant to outlive us
  for (Stdio* stdio : {&detached.in, &detached.out, &detached.err}) {
    if (stdio->kind == Stdio::Kind::kPipe || stdio->kind == Stdio::Kind::kBytes) *stdio = Stdio::null();
  }
  for (auto& passed : detached.passed_fds) {
    if (passed.source.kind == Stdio::Kind::kBytes) passed.source = Stdio::null();
  }
  Spawned unused;
  Prepared prepared;
  if (int error = prepared.prepare(detached, ProcessGroup::kNewSession, unused)) {
    return std::unexpected(spawn_error(error, command));
  }
  auto report = make_pipe();
  if (!report) return std::unexpected(spawn_error(report.error(), command));
  auto& [report_read, report_write] = *report;

  pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(spawn_error(errno, command));
  if (middle == 0) {
    // The intermediate: start the real child, report, and leave at once so
    // the child is re-parented and never needs us to reap it.
    pid_t grandchild = -1;
    int error = prepared.spawn(grandchild);
    ssize_t ignored = ::write(report_write.get(), &error, sizeof error);
    (void)ignored;
    ::_exit(0);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof error)) error = ECHILD;
  if (error != 0) return std::unexpected(spawn_error(error, command));
  return {};
}

}  // namespace quillora::base
