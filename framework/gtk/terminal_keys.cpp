/*
 * Sorts key presses between page and menu by ruling out the menu's combinations first.
 */
#include "framework/gtk/terminal_keys.h"

#include "framework/gtk/fullscreen_keys.h"

namespace quillora::framework::gtk {

bool page_takes_key(const GdkEventKey& event) {
  const int modifiers = shortcut_modifiers(event);
  if ((modifiers & GDK_SUPER_MASK) != 0) return false;
  // Both bits must be set: Control+W goes to the page, Control+Shift+W does not.
  if ((modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return false;
  return !(modifiers == 0 && event.keyval == GDK_KEY_F11);
}

}  // namespace quillora::framework::gtk
