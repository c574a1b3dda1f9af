#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::speech {

// Installs the bodies of the "speech_" commands.
std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::speech
