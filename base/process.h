#pragma once

#include <sys/types.h>

#include <csignal>
#include <chrono>
#include <stop_token>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/environment.h"
#include "base/unique_fd.h"

// The one way this program starts other programs.
//
//   Command cmd{"/usr/bin/git", {"status", "--porcelain"}};
//   cmd.cwd = folder;
//   cmd.env_set("LC_ALL", "C");
//   auto out = run(cmd);               // waits, captures stdout and stderr
//   if (!out) -> out.error().text       // could not start: the system's error
//   else if (!out->status.success()) -> failed, out->status.to_string()
//
// Guarantees for every child:
// - argv is passed as given, no shell in between;
// - it inherits no descriptor beyond 0, 1, 2 and those given with
//   `pass_fd` (every descriptor this code makes is close-on-exec, and the
//   child closes all others before exec);
// - every signal has its default action and the signal mask is empty, so a
//   child is not left ignoring SIGPIPE the way this application does;
// - a failure before the program runs (missing program, missing working
//   folder, no permission) is a `SpawnError` with the system's error text,
//   never an exit status.
//
// Stopping: `run` and `spawn` take a `std::stop_token`. A stoppable child
// always leads a process group of its own (a new group when the command
// asked for none); on stop that group gets SIGTERM, whatever is left of it
// after a short grace gets SIGKILL, and the child is reaped. The result then
// says that it was stopped.
namespace quillora::base {

// How long a stopped child's group has between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kStopGrace{500};

// Ignores SIGPIPE for the whole application, so writing to a pipe whose
// reader is gone returns EPIPE instead of ending the process. Call once at
// start-up, before any thread is started.
void ignore_sigpipe();

// What a standard stream of the child is connected to.
struct Stdio {
  enum class Kind {
    kNull,     // /dev/null
    kInherit,  // the application's own descriptor
    kPipe,     // a pipe: captured by run(), handed to the caller by spawn()
    kBytes,    // input only: these bytes are written, then the pipe is closed
    kFd,       // a descriptor the caller owns (dup'ed onto the stream)
    kStdout,   // stderr only: the same destination as stdout (merged)
    kTerminal, // the terminal device at `path`, opened in the child; with
               // ProcessGroup::kNewSession it becomes the child's
               // controlling terminal (for a shell on a pseudo-terminal)
  };
  // For a descriptor beyond 0-2 (Command::pass_fd): kNull, kBytes (a pipe
  // the child reads, e.g. `curl -K /dev/fd/3`) and kFd only.
  Kind kind = Kind::kNull;
  std::string bytes;
  int fd = -1;
  std::string path;

  [[nodiscard]] static Stdio null() { return of(Kind::kNull); }
  [[nodiscard]] static Stdio inherit() { return of(Kind::kInherit); }
  [[nodiscard]] static Stdio pipe() { return of(Kind::kPipe); }
  [[nodiscard]] static Stdio from_bytes(std::string data) {
    Stdio stdio = of(Kind::kBytes);
    stdio.bytes = std::move(data);
    return stdio;
  }
  [[nodiscard]] static Stdio from_fd(int borrowed) {
    Stdio stdio = of(Kind::kFd);
    stdio.fd = borrowed;
    return stdio;
  }
  [[nodiscard]] static Stdio to_stdout() { return of(Kind::kStdout); }
  [[nodiscard]] static Stdio terminal(std::string device) {
    Stdio stdio = of(Kind::kTerminal);
    stdio.path = std::move(device);
    return stdio;
  }

 private:
  static Stdio of(Kind kind) {
    Stdio stdio;
    stdio.kind = kind;
    return stdio;
  }
};

enum class ProcessGroup {
  kInherit,     // stays in the application's process group
  kNewGroup,    // leader of a new group (group id = pid): kill_group reaches its descendants
  kNewSession,  // leader of a new session and group (setsid); no controlling terminal
                // unless a stream is a Stdio::terminal
};

// How to start one program.
struct Command {
  // A path, or a bare name looked up on the PATH the child will receive (the
  // edited environment), not the application's own.
  std::string program;
  // Arguments after argv[0].
  std::vector<std::string> args;
  // argv[0]; the program as given when unset.
  std::optional<std::string> arg0;
  // Working folder; the application's own when unset.
  std::optional<std::filesystem::path> cwd;

  Stdio in = Stdio::null();
  Stdio out = Stdio::pipe();
  Stdio err = Stdio::pipe();
  ProcessGroup group = ProcessGroup::kInherit;

  // A signal the child gets when the thread that started it ends, the
  // application dying included, so a helper never runs on without us.
  // The kernel ties it to the starting thread: only for children that
  // thread waits for. Ignored by spawn_detached. None: the child runs on.
  std::optional<int> parent_death_signal;

  // A descriptor beyond 0-2 that the child receives as `target`.
  struct PassedFd {
    int target = -1;
    Stdio source{};
  };
  std::vector<PassedFd> passed_fds;

  Command() = default;
  explicit Command(std::string program_, std::vector<std::string> args_ = {})
      : program(std::move(program_)), args(std::move(args_)) {}
  // argv[0] is the program; the rest are arguments.
  [[nodiscard]] static Command from_argv(std::vector<std::string> argv);

  // Environment: starts from the application's environment as it is at
  // spawn time, or from `env_base`/`env_clear`; edits apply in call order.
  Command& env_base(Environment base);
  Command& env_clear();
  Command& env_set(std::string name, std::string value);
  Command& env_remove(std::string name);
  Command& env_remove_if(std::function<bool(std::string_view name)> predicate);

  // Gives the child `source` as descriptor `target` (3 or above, each once;
  // anything else makes the start fail with EINVAL). Every other
  // descriptor is still closed at exec.
  Command& pass_fd(int target, Stdio source);

  // The environment the child receives.
  [[nodiscard]] Environment environment() const;
  // True when no base or edit was given: the child gets `environ` unchanged.
  [[nodiscard]] bool inherits_environment() const { return !base_ && edits_.empty(); }

 private:
  struct Set {
    std::string name, value;
  };
  struct Remove {
    std::string name;
  };
  struct RemoveIf {
    std::function<bool(std::string_view)> predicate;
  };
  std::optional<Environment> base_;
  std::vector<std::variant<Set, Remove, RemoveIf>> edits_;
};

// The program could not be started; nothing ran.
struct SpawnError {
  int error = 0;          // errno
  std::string text;       // the system's error text, e.g. "No such file or directory"
  std::string program;    // as given in the Command
};

// How a child ended.
class ExitStatus {
 public:
  ExitStatus() = default;
  // From a waitpid() status.
  explicit ExitStatus(int wait_status) : raw_(wait_status) {}

  [[nodiscard]] bool success() const;
  // The exit code when it exited, nothing when a signal ended it.
  [[nodiscard]] std::optional<int> code() const;
  // The signal that ended it.
  [[nodiscard]] std::optional<int> signal() const;
  [[nodiscard]] bool core_dumped() const;
  [[nodiscard]] int raw() const { return raw_; }
  // "exit status: 3", or "signal: 9 (SIGKILL)" (plus " (core dumped)").
  [[nodiscard]] std::string to_string() const;

  bool operator==(const ExitStatus&) const = default;

 private:
  int raw_ = 0;
};

// A running child. Move-only. Its methods may be called from several threads
// (one may wait while another kills); a signal is never sent to a pid that has
// already been reaped, so it cannot hit an unrelated process.
//
// Destruction never leaves a zombie and never blocks for long: a child that
// has not been waited for gets SIGKILL (its whole group when it leads one) and
// is reaped; if it has not gone within a few milliseconds (e.g. stuck in the
// kernel) a background reaper thread finishes the wait. Call `detach()` to
// let the child run on instead: it is then reaped in the background when it
// exits.
class Child {
 public:
  Child();
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] bool valid() const { return state_ != nullptr; }
  [[nodiscard]] pid_t pid() const;
  // The child's process group when it leads one (kNewGroup, kNewSession).
  [[nodiscard]] std::optional<pid_t> group() const;

  // The pipe ends for streams spawned as Stdio::pipe(): the caller owns them
  // (each take gives the descriptor once; later calls give an invalid one).
  // Reading them on other threads while this thread waits is fine.
  [[nodiscard]] UniqueFd take_stdin();
  [[nodiscard]] UniqueFd take_stdout();
  [[nodiscard]] UniqueFd take_stderr();

  // Whether the child has ended, without reaping it: until wait() its pid,
  // and with it the id of the group it leads, cannot be handed out again, so
  // a later kill_group() cannot reach a stranger. Never blocks. An error
  // gives the errno (ECHILD once another wait has reaped it).
  [[nodiscard]] std::expected<bool, int> has_exited() const;
  // Waits, without reaping, until the child has ended (its process
  // descriptor wakes the wait) or `deadline` passes; false only when the
  // deadline came first. A failed check counts as ended.
  [[nodiscard]] bool ended_by(std::chrono::steady_clock::time_point deadline) const;
  // Waits for the child to end. Returns at once after the first success.
  ExitStatus wait();
  // Reaps the child if it has ended; never blocks.
  std::optional<ExitStatus> try_wait();
  // Waits until `deadline` at most; nothing when the child is still running.
  std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);
  // The same, also ending (with nothing, the child left running) as soon as
  // `stop` is requested.
  std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
  std::optional<ExitStatus> wait_for(std::chrono::steady_clock::time_point deadline) {
    return wait_until(deadline);
  }
  std::optional<ExitStatus> wait_for(std::chrono::steady_clock::duration timeout);

  // Sends `sig` to the child alone. False when it has already been reaped
  // or the signal could not be sent.
  bool kill(int sig = SIGKILL);
  // Sends `sig` to the child's process group (the child and everything it
  // started that stayed in the group, also after the child itself has ended).
  // Falls back to the child alone when it leads no group.
  bool kill_group(int sig = SIGKILL);

  // Ends the child as a stop token does: SIGTERM to its group (the child
  // alone when it leads none), SIGKILL after `grace` to whatever is left,
  // and reaps it. A child that had already ended is only reaped and does
  // not count as stopped.
  ExitStatus stop(std::chrono::milliseconds grace = kStopGrace);
  // True once a stop (the token's or `stop()`) signalled the running child.
  [[nodiscard]] bool stopped() const;

  // Gives up the handle without killing: the child runs on and is reaped in
  // the background when it ends. Pipes not taken are closed.
  void detach();

 private:
  friend struct ChildFactory;
  struct State;
  // Shared with the thread that carries out a stop requested elsewhere.
  std::shared_ptr<State> state_;
};

// A descriptor that becomes readable once process `pid` has ended; invalid
// where the kernel has none (the caller then looks again on a timer). For
// a child of ours it must be opened before the child is reaped, while the
// pid cannot yet name another process.
[[nodiscard]] UniqueFd open_process_fd(pid_t pid);

// Starts `command`. Pipes for Stdio::pipe() streams are in the returned
// Child; Stdio::from_bytes() input (stdin and passed descriptors) is written
// by a background thread. When `stop` is requested the child is stopped (see
// above) on a thread of its own, so the requesting thread never waits; the
// caller's wait() then returns.
[[nodiscard]] std::expected<Child, SpawnError> spawn(const Command& command, std::stop_token stop = {},
                                                     std::chrono::milliseconds stop_grace = kStopGrace);

struct RunOptions {
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
  // Bytes kept of each captured stream; the rest is read and dropped so the
  // child never blocks on a full pipe.
  std::size_t stdout_cap = kUnlimited;
  std::size_t stderr_cap = kUnlimited;
  // When set and reached: the child (its group when it leads one) is killed
  // with SIGKILL, reaped, and the output so far returned with timed_out set.
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  // When requested: the child is stopped (see above) and the output so far
  // returned with `stopped` set. Input not yet written is dropped.
  std::stop_token stop{};
  std::chrono::milliseconds stop_grace = kStopGrace;
};

// A write to the child's stdin or a passed descriptor that failed.
struct InputFailure {
  int target = 0;  // the child's descriptor: 0 for stdin
  int error = 0;   // errno; EPIPE when the child closed it before reading everything
  bool operator==(const InputFailure&) const = default;
};

struct Output {
  ExitStatus status;
  std::string out;  // captured stdout (merged stderr too when err is to_stdout)
  std::string err;  // captured stderr
  bool out_truncated = false;
  bool err_truncated = false;
  bool timed_out = false;
  bool stopped = false;
  // The first input that could not be written whole.
  std::optional<InputFailure> input_failure;
};

// Starts `command`, feeds its stdin bytes (and those of passed descriptors)
// and captures every Stdio::pipe() output stream, all in one poll loop so
// that a child which prints a lot before it reads never deadlocks, and waits
// for it.
// A Stdio::pipe() stdin is closed at once (the child reads end of file).
[[nodiscard]] std::expected<Output, SpawnError> run(const Command& command, const RunOptions& options = {});

// Starts `command` so that it outlives this process and needs no reaping: it
// is the grandchild of a short-lived intermediate and leads its own session.
// Pipe streams are treated as null. Failure to start is reported as from spawn().
[[nodiscard]] std::expected<void, SpawnError> spawn_detached(const Command& command);

// The system's text for an errno value ("No such file or directory").
[[nodiscard]] std::string error_text(int error);

}  // namespace quillora::base
