#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::commands_git {

// Installs the git command bodies. Status, history, diffs, the remote,
// commit, discard and init run at once on the calling thread; the branch
// commands, pull, push and the two GitHub commands run on the blocking
// pool; clone waits for its folder dialog without holding a thread, then
// clones on that pool.
std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::commands_git
