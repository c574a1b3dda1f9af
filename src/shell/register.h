#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::shell {

// Installs the shell's own command bodies: "desktop_window_ready",
// "desktop_set_menu_language" and "desktop_set_menu_memos_shown".
std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::shell
