#pragma once

#include <gtk/gtk.h>

// Keys while a terminal in the page has the focus. GTK fires a menu item's
// shortcut before the focused widget sees the key, so Control+W (a shell's
// "delete a word") would close the window and Control+Q quit: while the
// page asks for them, such keys go to the web view alone.
namespace quillora::framework::gtk {

// Whether the page takes the key first. Control, Alt, function and plain
// keys are a terminal program's; Super combinations and Control+Shift ones
// (which terminals leave to their window) stay the menu's, and F11 keeps
// toggling full screen.
bool page_takes_key(const GdkEventKey& event);

}  // namespace quillora::framework::gtk
