#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/labels.h"
#include "base/json.h"
#include "framework/core/app.h"

// Host events: short scripts that dispatch a DOM event into a page. Senders
// never wait for them and ignore every evaluation error.
namespace quillora::app::host_events {

inline constexpr std::string_view kPageHide =
    "window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }))";
inline constexpr std::string_view kSaveAs = "window.dispatchEvent(new Event('vexa-host-save-as'))";
inline constexpr std::string_view kSettings = "window.dispatchEvent(new Event('vexa-host-settings'))";
inline constexpr std::string_view kChooseDocument = "window.dispatchEvent(new Event('vexa-host-choose-document'))";
inline constexpr std::string_view kCheckUpdates = "window.dispatchEvent(new CustomEvent('vexa-host-check-updates'))";
inline constexpr std::string_view kFullscreenLeft = "window.dispatchEvent(new Event('vexa-host-fullscreen-left'))";
inline constexpr std::string_view kPresentStop = "window.dispatchEvent(new Event('vexa-host-present-stop'))";
inline constexpr std::string_view kUpdateSettled = "window.dispatchEvent(new CustomEvent('vexa-host-update-settled'))";

// `text` as a double-quoted script string literal: quotes, backslashes and
// control characters escaped, and U+2028/U+2029 too so older engines read
// the literal intact.
std::string quoted(std::string_view text);

// "vexa-host-command" with a menu command id or "navigate-back"/"-forward".
std::string command(std::string_view id);
// "vexa-host-fullscreen" with whether the window is now fullscreen.
std::string fullscreen(bool now_fullscreen);
// A named CustomEvent with a JSON detail; none when the detail cannot be
// written.
std::optional<std::string> custom(std::string_view name, const base::json& detail);

// Evaluates `script` in one window; errors are dropped.
void dispatch(const framework::Window& window, std::string_view script);
// In the window with that label, if it exists.
void dispatch(const framework::AppHandle& app, std::string_view label, std::string_view script);
// In every window, presenter consoles included.
void dispatch_all(const framework::AppHandle& app, std::string_view script);

// The callback through which the agent bridge reaches pages: a label (empty
// for every window but presenter consoles), an event name and a detail.
using DesktopDispatcher = std::function<void(std::string_view label, std::string_view name, const base::json& detail)>;
DesktopDispatcher make_dispatcher(framework::AppHandle app);

}  // namespace quillora::app::host_events

namespace quillora::app {

// Shows `message` in a native error dialog titled with the product name;
// returns at once, from any thread.
void report(const framework::AppHandle& app, std::string message);

}  // namespace quillora::app
