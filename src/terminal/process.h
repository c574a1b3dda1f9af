#pragma once

#include <sys/types.h>

namespace quillora::terminal::process {

// Sends `signal` to every process of the session that `leader` leads (found
// by a scan of /proc), then to `leader` itself. Processes that are gone or
// refuse the signal are skipped.
void signal_session(pid_t leader, int signal);

}  // namespace quillora::terminal::process
