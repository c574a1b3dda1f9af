#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::updater {

// The update commands the page calls.
[[nodiscard]] std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::updater
