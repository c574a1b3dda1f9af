#pragma once

#include "framework/core/app.h"
#include "framework/core/events.h"
#include "framework/core/window.h"

// The one place that decides whether a window's close or the application's
// end may go on now, in a fixed order: what the close means for a
// presentation, the person's questions (a program running in a Terminal,
// a rehearsal export), and then the pages' hand-over. Every close request
// and every exit request comes here. Main thread.
namespace quillora::shell::ending_gate {

// A close request of `window`: true when the window may close now.
// Otherwise it is held back, and what holds it (a presentation that ends,
// a question, the hand-over) lets it go on by itself when it may.
bool close_may_go_on(const framework::Window& window);

// An exit request (a quit the person chose, a signal, the last window
// gone, the exit a hand-over or an update asks for): true when the
// application may exit now.
bool exit_may_go_on(const framework::AppHandle& app, const framework::ExitRequested& request);

}  // namespace quillora::shell::ending_gate
