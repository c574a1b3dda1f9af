#pragma once

// Shared by the process*.cpp files only.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"

namespace quillora::base {

// Bytes still to be written to one of the child's input pipes.
struct PendingInput {
  int target = 0;  // the child's descriptor
  UniqueFd fd;     // the parent's write end
  std::string bytes;
  std::size_t written = 0;
};

struct Spawned {
  pid_t pid = -1;
  bool leads_group = false;
  // Parent ends of the pipes: stdin for kPipe, stdout/stderr for kPipe.
  UniqueFd in, out, err;
  // Stdio::from_bytes() stdin and passed descriptors, not yet written.
  std::vector<PendingInput> inputs;
};

// Starts the command with posix_spawn. `group` replaces the command's own
// choice when set (a session for detached starts, a group for stoppable ones).
std::expected<Spawned, SpawnError> start_process(const Command& command, std::optional<ProcessGroup> group);

// One step a child takes between fork and exec, as posix_spawn's file
// actions describe it.
struct ChildAction {
  enum class Kind { kDup2, kOpen, kClose, kChdir, kCloseFrom };
  Kind kind;
  int fd = -1;      // kDup2: the source; kClose: the descriptor; kCloseFrom: the first closed
  int target = -1;  // kDup2, kOpen: the descriptor it becomes
  int flags = 0;    // kOpen
  std::string path;  // kOpen, kChdir
};

// Everything a start after a fork needs, prepared beforehand: the child
// allocates nothing.
struct ForkPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const std::vector<ChildAction>* actions;
  ProcessGroup group;
  int death_signal;
};

// Starts `plan.program` as posix_spawn would (new group or session, every
// signal at its default and unblocked, the actions in order), with the
// parent-death signal set before exec. Returns only once the program runs
// or has failed to start: 0, or the errno of the failure.
int spawn_with_death_signal(const ForkPlan& plan, pid_t& pid);

// The group a child gets: stoppable children always lead one.
std::optional<ProcessGroup> group_for(const Command& command, const std::stop_token& stop);

// write() that never raises SIGPIPE in this thread, whatever the
// application's disposition: a gone reader gives -1 with errno EPIPE.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

// Writes every pending input without blocking, driven by poll: the caller
// puts `add_to`'s entries into its poll set and hands the results back.
class InputFeeder {
 public:
  explicit InputFeeder(std::vector<PendingInput> inputs);

  [[nodiscard]] bool done() const { return open_ == 0; }
  // Appends one POLLOUT entry per input still open; returns how many.
  std::size_t add_to(std::vector<pollfd>& entries) const;
  // Takes the results of the entries `add_to` appended, starting at `first`.
  void handle(const pollfd* first, std::size_t count);
  // Closes every input, written or not.
  void close_all();

  [[nodiscard]] const std::optional<InputFailure>& failure() const { return failure_; }

 private:
  void fail(PendingInput& input, int error);

  std::vector<PendingInput> inputs_;
  std::size_t open_ = 0;
  std::optional<InputFailure> failure_;
};

// A descriptor that becomes readable once `stop` is requested, for poll
// loops; -1 (never readable) when the token cannot be stopped.
class StopWake {
 public:
  explicit StopWake(const std::stop_token& stop);
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  [[nodiscard]] int fd() const { return wake_ ? wake_->fd() : -1; }

 private:
  struct Notify {
    const WakeFd* wake;
    void operator()() const noexcept { wake->signal(); }
  };
  std::optional<WakeFd> wake_;
  // After wake_: removed (and waited for when running) before it closes.
  std::optional<std::stop_callback<Notify>> callback_;
};

struct ChildFactory {
  // Requesting `stop` stops the child from a thread of its own.
  static Child make(Spawned spawned, std::stop_token stop = {},
                    std::chrono::milliseconds stop_grace = kStopGrace);
};

}  // namespace quillora::base
