#pragma once

#include <string>
#include <vector>

// Input to the application's window on a private X display, as a person
// at the keyboard would give it.
namespace quillora::e2e {

// Focuses the first viewable top-level window of `display` and presses
// Control+Q there (the Quit item's shortcut). False when the display cannot
// be opened, has no such window or lacks the XTEST extension.
bool press_quit_shortcut(const std::string& display);

// The same with Control and `key` (a lower-case letter).
bool press_control_key(const std::string& display, char key);

// Types `text` (printable ASCII and line feeds) into the focused window.
bool type_text(const std::string& display, const std::string& text);
// Types `text` into whatever window has the focus, as a window manager gave
// it (the manager's frames hide the application's own window from a search).
bool type_into_focus(const std::string& display, const std::string& text);

// Presses the keys named (X keysym names such as "Control_L", "Super_L",
// "f", "Escape") together in the order given and releases them in reverse,
// into whichever window has the keyboard focus. False when the display
// cannot be opened, lacks XTEST or a name is unknown.
bool press_keys(const std::string& display, const std::vector<std::string>& keys);

// Moves the pointer to (`x`, `y`) of the screen and clicks the first
// button there. False when the display cannot be opened or lacks XTEST.
bool click_at(const std::string& display, int x, int y);

}  // namespace quillora::e2e
