#pragma once

#include <string>
#include <vector>

#include "base/tools.h"
#include "framework/core/app.h"
#include "present/session.h"

// The handlers start-up installs: set-up, window events and menu events.
namespace quillora::shell::desktop_lifecycle {

// What set-up reads from the process: its arguments, and the environment
// and tool paths (through the context, so tests never touch the real ones).
struct SetupInputs {
  std::vector<std::string> arguments;
  base::Context context;
};

// Creates the long-lived services in order, registers `Desktop`, builds
// "main" and opens the files named on the command line, then those the
// system asked for before.
std::expected<void, std::string> setup(framework::AppHandle& app, const SetupInputs& inputs);

// Drops, focus, resizes, deferred closing and the clean-up of a destroyed
// window.
void window_event(const framework::Window& window, framework::WindowEvent& event);

// What closing the window means for a presentation; ordinary while the
// application quits.
present::session::Closing closing(const framework::Window& window);

// Turns a chosen menu item into its action.
void menu_event(framework::AppHandle& app, const framework::MenuEvent& event);

}  // namespace quillora::shell::desktop_lifecycle
