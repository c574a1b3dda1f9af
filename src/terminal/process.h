#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>


namespace quillora::terminal::process {

// The processes of the session that `leader` leads that have not ended
// (zombies are left out), found by a scan of /proc; the leader is among
// them while it runs.
[[nodiscard]] std::vector<pid_t> session_members(pid_t leader);

// The program the user runs in the terminal of the session that `leader`
// (a shell) leads: the name of the terminal's foreground process group's
// leader while it is not the shell itself, none while the shell sits at its
// prompt or is gone. From /proc: the shell's terminal group, then the name.
[[nodiscard]] std::optional<std::string> foreground_program(pid_t leader);

// How the functions below find a session's processes; tests put themselves
// between the scan and the signals.
using MemberScan = std::function<std::vector<pid_t>(pid_t leader)>;

// Sends `signal` once to every process of the session that `leader` leads,
// then to `leader` itself. Processes that are gone or refuse the signal are
// skipped.
void signal_session(pid_t leader, int signal, const MemberScan& scan = session_members);

// Kills every process of the session, scanning again after each round of
// SIGKILL until a scan finds none still running: a process of the session
// that forks between a scan and its own signal leaves a child that only the
// next scan sees. Gives up after `limit` (a process stuck in the kernel may
// take that long to end).
void kill_session(pid_t leader, std::chrono::milliseconds limit = std::chrono::seconds(2),
                  const MemberScan& scan = session_members);

// The signal masks of a process as /proc tells them, one bit a signal
// (bit n-1 for signal n): waiting to be taken (the thread's own and the
// process's shared set), blocked, and ignored.
struct SignalMasks {
  std::uint64_t pending = 0;
  std::uint64_t blocked = 0;
  std::uint64_t ignored = 0;
  [[nodiscard]] static constexpr std::uint64_t bit(int signal) { return std::uint64_t{1} << (signal - 1); }
};
[[nodiscard]] std::optional<SignalMasks> signal_masks(pid_t pid);

// Whether a process sleeps waiting for input: in a read of `terminal` (the
// path of its terminal device), or in a wait for several descriptors
// (select, poll and their kin), as a line editor waits at its prompt.
// kUnknown when /proc does not tell (the system call cannot be read).
enum class InputWait { kWaiting, kElsewhere, kUnknown };
[[nodiscard]] InputWait input_wait(pid_t pid, const std::string& terminal);

}  // namespace quillora::terminal::process
