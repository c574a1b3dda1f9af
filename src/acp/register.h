#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::acp {

// Installs the bodies of the "acp_" commands.
std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::acp
