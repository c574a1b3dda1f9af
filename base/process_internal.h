#pragma once

// Shared by the process*.cpp files only.

#include <sys/types.h>

#include <cstddef>
#include <expected>

#include "base/process.h"
#include "base/unique_fd.h"

namespace quillora::base {

struct Spawned {
  pid_t pid = -1;
  bool leads_group = false;
  // Parent ends of the pipes: stdin for kPipe and kBytes, stdout/stderr for kPipe.
  UniqueFd in, out, err;
};

// Starts the command with posix_spawn. `force_session` makes the child a
// session leader whatever the command asks (detached starts).
std::expected<Spawned, SpawnError> start_process(const Command& command, bool force_session);

// write() that never raises SIGPIPE in this thread, whatever the
// application's disposition: a gone reader gives -1 with errno EPIPE.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

struct ChildFactory {
  static Child make(Spawned spawned);
};

}  // namespace quillora::base
