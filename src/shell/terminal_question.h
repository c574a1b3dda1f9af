#pragma once

#include "framework/core/app.h"
#include "framework/core/window.h"

// Closing a window or quitting ends the programs in its terminals: while
// one runs (an editor, a build, an agent; not the idle shell), the user is
// asked first.
namespace quillora::shell::terminal_question {

// Whether the close of `window` may go on now. False when a program runs
// in its terminal: the question is shown, and a yes ends the terminal and
// asks to close the window again.
bool close_may_go_on(const framework::Window& window);

// The same for Quit, over every window's terminal: a yes ends them and
// asks to quit again.
bool quit_may_go_on(const framework::AppHandle& app);

}  // namespace quillora::shell::terminal_question
