#pragma once

#include <gtk/gtk.h>

// Keys in a fullscreen window. The menu bar is hidden there, and GTK fires
// a menu item's shortcut only while its bar is on screen: without help every
// shortcut, Quit and the fullscreen toggle among them, would stop working.
namespace quillora::framework::gtk {

// What a key press asks of a window's full-screen state.
enum class FullscreenKey {
  kNone,    // not a key of ours
  kLeave,   // Escape in fullscreen
  kToggle,  // F11, in either state
};

// The modifiers of a key press as shortcuts are bound: Control, Shift, Alt
// and Super (whatever real modifier the logo key has).
GdkModifierType shortcut_modifiers(const GdkEventKey& event);

// Escape (no modifier) leaves fullscreen; F11 (no modifier) toggles it.
FullscreenKey fullscreen_key(const GdkEventKey& event, bool fullscreen);

// Fires the sensitive menu item bound to the pressed keys in `accelerators`,
// the way its shortcut fires it while the menu bar shows. True when one was
// fired.
bool activate_hidden_menu_shortcut(GtkAccelGroup* accelerators, const GdkEventKey& event);

}  // namespace quillora::framework::gtk
