#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::shell {

// Installs the command bodies of every subsystem that serves commands.
std::expected<void, std::string> register_all_commands(CommandBodies& bodies);

}  // namespace quillora::shell
