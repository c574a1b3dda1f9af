#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::diagnostics {

// Installs the bodies of "open_diagnostics_folder", "diagnostics_report"
// and "diagnostics_heartbeat".
std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::diagnostics
