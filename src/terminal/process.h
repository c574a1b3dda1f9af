#pragma once

#include <sys/types.h>

#include <chrono>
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

// True when `signal`, sent to `pid` before the call, has been taken by it and
// the process sleeps again: a shell sent SIGINT has dropped what it was
// reading and waits at a new prompt. False while the signal is pending, while
// the process runs, and when /proc cannot tell.
[[nodiscard]] bool took_signal_and_waits(pid_t pid, int signal);

}  // namespace quillora::terminal::process
