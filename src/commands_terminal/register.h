#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "commands_terminal/terminals.h"
#include "framework/core/app.h"
#include "framework/core/window.h"
#include "app/ipc/command_bodies.h"

namespace quillora::commands_terminal {

// How long `terminal_launch_agent` waits for the terminal's answer, the
// launch taken up or not: then it is "busy", and the terminal never types
// it. The terminal answers a little sooner on its own.
inline constexpr std::chrono::seconds kLaunchWait{2};
// The largest size either way.
inline constexpr std::uint16_t kMaxTerminalSize = 1000;

// Runs `action` on the calling window's terminal `id`: the window must
// pass `folder`; "closed" when it has no terminal with that id.
std::expected<void, std::string> with_terminal(const framework::AppHandle& app, const framework::Window& window,
                                               std::uint32_t id, const Terminals::Action& action);

// Installs "terminal_spawn", "terminal_write", "terminal_resize",
// "terminal_kill", "terminal_agent_clis", "terminal_launch_agent" and
// "terminal_focus".
std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::commands_terminal
