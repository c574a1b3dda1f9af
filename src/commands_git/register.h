#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::commands_git {

// Installs the bodies of "git_status", "git_log", "git_set_remote",
// "git_diff" and "git_commit_diff", which run at once on the calling
// thread, and of "git_pull" and "git_push", which run on the blocking pool.
std::expected<void, std::string> register_git_commands(shell::CommandBodies& bodies);

}  // namespace quillora::commands_git
