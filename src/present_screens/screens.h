#pragma once

#include <optional>
#include <vector>

#include "framework/core/app.h"
#include "present/display.h"

// The platform reads behind the display list: the framework's monitors as
// Screens and the native screen list with names and the built-in flag.
namespace quillora::present_screens {

// The framework reports monitors in logical points; a Screen holds the
// physical pixels behind them (logical value times the scale factor). Name
// absent and not internal: those come from the native list.
present::Screen to_screen(const framework::Monitor& monitor);

// The monitors available to the window, in the framework's order; empty
// when the framework cannot list them. Any thread.
std::vector<present::Screen> screens(const framework::Window& window);

// The native screen list, read on the main thread (waiting at most a
// second from any other thread; empty when no answer came in time).
std::vector<present::NativeScreen> native_screens(const framework::Window& window);

// The primary monitor and the monitor that holds the window, as Screens;
// none when the framework cannot tell.
std::optional<present::Screen> primary_screen(const framework::Window& window);
std::optional<present::Screen> current_screen(const framework::Window& window);

namespace native {

// Main thread only: every monitor by its name, its top-left corner in
// logical points and whether it is the built-in panel.
std::vector<present::NativeScreen> screens(const framework::AppHandle& app);

}  // namespace native

}  // namespace quillora::present_screens
