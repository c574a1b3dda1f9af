#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async_lock.h"
#include "base/runtime_future.h"
#include "framework/core/app.h"
#include "present/display.h"
#include "present/frame.h"
#include "present/session.h"

namespace quillora::app {
struct Desktop;
}

// Presenting a deck: the audience window fullscreen on a chosen display,
// the presenter console beside it, and the way back when the presentation
// ends (the page asks, the user leaves fullscreen, or a window closes).
namespace quillora::commands_present::lifecycle {

inline constexpr std::string_view kAudienceDisplayGone = "audience-display-gone";
inline constexpr std::string_view kPresenterPageInvalid = "presenter-page-invalid";
inline constexpr std::string_view kConsoleTitle = "Quillora";
inline constexpr double kConsoleWidth = 1280;
inline constexpr double kConsoleHeight = 800;
inline constexpr double kConsoleMinWidth = 720;
inline constexpr double kConsoleMinHeight = 480;

// "presenter-{label}".
std::string console_label(std::string_view label);

// --- commands: each waits for the window's presentation lock without a
// thread, then runs its steps on the blocking pool (they wait for the main
// thread and for fullscreen) and settles the future it returned at once ---

// Presents the window: `audience` a display id or "current" puts it
// fullscreen there, `url` opens (or re-navigates) the presenter console,
// `presenter` a display id moves the console there. Errors:
// "audience-display-gone", "presenter-page-invalid", or the framework's
// text.
base::Future<std::expected<void, std::string>> present(const framework::Window& window,
                                                       std::optional<std::string> url,
                                                       std::optional<std::string> audience,
                                                       std::optional<std::string> presenter);
// Ends the window's presentation, if any; settled once it has ended.
base::Future<void> end_presenting(const framework::Window& window);
// The same as `end_presenting`: console destroyed, window put back.
base::Future<void> finish(const framework::Window& window);

// --- for the shell's window-event handler (main thread, never waits) ---

// Tells the window's page the presentation stops and ends it in a task;
// nothing when no window has the label.
void stop(const framework::AppHandle& app, std::string_view label);
// After every resize of every window: a settled presentation whose window
// has left fullscreen tells the page and ends in a task.
void resized(const framework::Window& window);

// --- parts ---

// The window's presentation lock, made on first use.
std::shared_ptr<base::AsyncLock> present_lock(app::Desktop& desktop, std::string_view label);
// Sets the window's frame to the screen's work area and asks for
// fullscreen on that screen; the framework's text when that cannot be asked.
std::expected<void, std::string> enter_fullscreen_on(const framework::Window& window, const present::Screen& screen);
// Sizes and moves the window onto the screen's work area.
void cover(const framework::Window& window, const present::Screen& screen);

void set_settled(app::Desktop& desktop, std::string_view label, bool settled);
// Waits (up to the fullscreen limit) for the window to enter or to leave
// fullscreen; reports nothing. On the blocking pool only.
void settle_fullscreen(const framework::Window& window, bool enter);
// The window's frame, from the native read or else the framework's
// position and size.
std::optional<present::Frame> frame_of(const framework::Window& window);
// The window's state before presenting; it leaves fullscreen on the way.
std::optional<present::session::Restore> snapshot(const framework::Window& window);
// Puts the window back on its saved frame, or on the primary display when
// the saved display and its area are gone.
void restore(const framework::Window& window, const present::session::Restore& saved);
// Unminimises, shows, focuses and raises the window.
void bring_back(const framework::Window& window);

}  // namespace quillora::commands_present::lifecycle
