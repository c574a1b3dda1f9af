#pragma once

// Whether a process id named in a leftover (a staging file, a scratch
// folder) still belongs to the process that made it. An id alone is not
// enough: ids are reused, so a dead writer's id may name a newer process.
// The writer was alive when it last changed what it left, so a process
// that started after that moment cannot be the writer.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace quillora::base {

// When the process `pid` started, as time since boot (the clock of
// /proc/<pid>/stat). None when there is no such process or it cannot be
// read.
std::optional<std::chrono::nanoseconds> process_start_time(pid_t pid);

// True when a process with this id exists and started no later than
// `changed` (a wall-clock moment, with a small margin for clock steps and
// granularity). A process that exists but cannot be described counts as
// alive: only a proven-dead writer's leftovers may go.
bool process_alive(pid_t pid, std::chrono::system_clock::time_point changed);

// process_alive(pid, the moment `left` was last modified), `left` not
// followed through a link. False when `left` is gone (nothing to keep).
bool writer_alive(pid_t pid, const std::filesystem::path& left);

}  // namespace quillora::base
