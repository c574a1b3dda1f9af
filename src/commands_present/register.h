#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::commands_present {

// Installs the bodies of "list_displays", "choose_pdf", "write_pdf",
// "forget_pdf", "present" and "end_presenting".
std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::commands_present
