#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/tools.h"
#include "diagnostics/record.h"

namespace quillora::diagnostics {
class Diagnostics;
}

// The outside face of diagnostics: the bodies of the page's commands
// ("open_diagnostics_folder", "diagnostics_report", "diagnostics_heartbeat")
// and the hooks through which the shell reports focus, page loads and
// destroyed windows. All of them act on the process-wide sink and do
// nothing while it is off, except `open_folder`.
namespace quillora::diagnostics {

inline constexpr std::string_view kNoLogFolder = "The diagnostic logs folder is not available.";

// Creates the log folder (mode 0700) and opens it with the system's open
// tool, waiting for it a bounded time (or until `stop`). On failure writes
// an "ipc-failure" record naming "open_diagnostics_folder" and returns the
// error text. Blocks: call it on the blocking pool or a thread of its own.
std::expected<void, std::string> open_folder(const base::Context& context, std::stop_token stop = {});
std::expected<void, std::string> open_folder();
// The same against a given sink (null: off), for callers that hold one.
std::expected<void, std::string> open_folder(const base::Context& context, Diagnostics* sink,
                                             std::stop_token stop = {});

// The menu item "open-diagnostic-logs": `open_folder` on a thread of its
// own; a failure's text goes to `show_error` (the shell's error dialog),
// called on that thread.
using ShowError = std::function<void(const std::string& text)>;
void open_folder_from_menu(ShowError show_error);
void open_folder_from_menu(base::Context context, ShowError show_error);

// "diagnostics_report": records the page's report for the calling window.
void report(std::string_view window_label, record::PageReport report);
// "diagnostics_heartbeat": feeds the freeze watchdog.
void heartbeat(std::string_view window_label, const record::Heartbeat& beat);
void report(Diagnostics* sink, std::string_view window_label, record::PageReport report);

// Hooks of the shell, on the main thread.
void window_focused(std::string_view window_label, bool focused);
void page_left(std::string_view window_label);
void window_gone(std::string_view window_label);

}  // namespace quillora::diagnostics
