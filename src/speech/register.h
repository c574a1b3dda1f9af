#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::speech {

// Installs the bodies of the "speech_" commands.
std::expected<void, std::string> register_commands(shell::CommandBodies& bodies);

}  // namespace quillora::speech
