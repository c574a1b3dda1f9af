#pragma once

#include <sys/types.h>

namespace quillora::terminal::process {

// Sends `signal` to every process of the session that `leader` leads (found
// by a scan of /proc), then to `leader` itself. Processes that are gone or
// refuse the signal are skipped.
void signal_session(pid_t leader, int signal);

// Whether the child `pid` has ended, asked without reaping it, so that its
// pid stays reserved for the signals that follow. True also when the check
// itself fails: the caller then treats the child as ended.
// TODO(process): replace by the non-reaping check of base::Child once main
// has it.
[[nodiscard]] bool has_exited(pid_t pid);

}  // namespace quillora::terminal::process
