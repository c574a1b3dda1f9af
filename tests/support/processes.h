#pragma once

// What runs on this machine, for tests that check nothing was left behind.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/unique_fd.h"
#include "support/patience.h"

namespace quillora::test {

// The pids of the process group `group` that still run (zombies waiting
// for a parent that is not the test do not count). Processes that end
// while the list is read are simply not in it.
std::vector<pid_t> running_members(pid_t group);

// Waits (polling, up to `limit`, a guard against a hang) until nothing of
// `group` runs.
bool group_ends(pid_t group, std::chrono::milliseconds limit = kPatience);

// True when `pid` is gone or a zombie.
bool process_gone(pid_t pid);

// `script` run by /bin/sh.
base::Command sh(std::string script);

// Everything read from `fd` until its end or an error.
std::string read_all(base::UniqueFd fd);

// The id of a process that has ended and been reaped: what a crashed run
// leaves its name on.
pid_t gone_pid();

}  // namespace quillora::test
