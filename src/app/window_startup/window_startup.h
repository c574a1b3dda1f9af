#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/window_startup/launch.h"
#include "config/scheme.h"
#include "framework/core/app.h"

// Building every application window hidden, revealing it once its first
// view is drawn, and the start-up state operations the documents subsystem
// uses while it opens files.
namespace quillora::app::window_startup {

using config::kHomePage;
using config::kStartingPage;
inline constexpr std::string_view kMainTitle = "Quillora";

inline constexpr framework::Size kInnerSize{1440, 900};
inline constexpr framework::Size kMinInnerSize{390, 480};
inline constexpr framework::Rgba kDarkBackground{24, 24, 27, 255};
inline constexpr framework::Rgba kLightBackground{255, 255, 255, 255};

// Where a window starts: a path of the embedded interface, or a full
// outside address (a session host's page).
using Page = framework::WindowUrl;

// --- building ---
std::expected<framework::Window, std::string> build(const framework::AppHandle& app, const std::string& label,
                                                    Page page, std::string title, LaunchPhase phase);
// Fresh gives the starting form (start screen, then home); anything else
// the home form.
std::expected<framework::Window, std::string> build_main(const framework::AppHandle& app, LaunchPhase phase);
// Main thread. Shows its own failures (after revealing the window).
void navigate_launcher(const framework::Window& window, std::string_view path);
// Brings a revealed window forward; does nothing while its first view is
// pending. Any thread.
void focus(const framework::Window& window);
// Runs `step` with the window on the main thread after `delay`; never once
// the application stopped (its wait ends then, see app::start_after).
void after(const framework::Window& window, std::chrono::milliseconds delay,
           std::function<void(const framework::Window&)> step);

// --- the table ---
std::shared_ptr<Launch> launch_of(const framework::AppHandle& app, std::string_view label);
// Runs `step` on the label's state; none without state.
template <typename F>
auto change(const framework::AppHandle& app, std::string_view label, F&& step)
    -> std::optional<decltype(step(std::declval<Launch&>()))> {
  if (auto state = launch_of(app, label)) return step(*state);
  return std::nullopt;
}
void forget(const framework::AppHandle& app, std::string_view label);
bool pending(const framework::Window& window);

// --- transitions ---
// True when the open request now holds "main"; the caller then calls
// finish_open once after its whole batch.
bool claim_open(const framework::AppHandle& app, const std::optional<std::string>& target);
void finish_open(const framework::AppHandle& app);
// Main thread, right after a navigation to a document's page was accepted.
void document_navigation(const framework::AppHandle& app, std::string_view label);
// Main thread. No view means forced.
void reveal(const framework::Window& window, Launch& state, std::optional<FirstView> view);

// The body of the command `desktop_window_ready`.
void desktop_window_ready(const framework::Window& window, FirstView view);

}  // namespace quillora::app::window_startup
