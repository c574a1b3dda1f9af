#pragma once

#include "framework/core/app.h"

// The shell's answers to the event loop's application-level events and to
// page loads. All on the main thread.
namespace quillora::shell::desktop_events {

// The run-event callback: quit hand-over, the system's open requests,
// reopen, and shutdown at exit.
void on_run_event(framework::AppHandle& app, framework::RunEvent& event);

// Brings a window back, or builds "main" on its home page when none is left.
void handle_reopen(const framework::AppHandle& app, bool has_visible_windows);

// A page that starts loading ends what the window's previous page had
// (page_gone).
void page_load(const framework::Window& window, const framework::PageLoadEvent& event);

// The window's page is gone (another one loads, or its web process ended):
// its terminal, coding-agent session, exports and saves end with it.
void page_gone(const framework::Window& window);

// Stops terminals, coding-agent sessions and the agent bridge, then every session host
// in parallel; returns once all have stopped.
void shutdown(const framework::AppHandle& app);

}  // namespace quillora::shell::desktop_events
