#include "framework/gtk/fullscreen_keys.h"

namespace quillora::framework::gtk {

// An X event names the logo key by its real modifier (Mod4), which other
// virtual ones (Hyper) may share, so it is mapped here instead of through
// the keymap's virtual modifiers.
GdkModifierType shortcut_modifiers(const GdkEventKey& event) {
  int modifiers = int(event.state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK));
  if ((event.state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0) modifiers |= GDK_SUPER_MASK;
  return GdkModifierType(modifiers);
}

FullscreenKey fullscreen_key(const GdkEventKey& event, bool fullscreen) {
  if (shortcut_modifiers(event) != 0) return FullscreenKey::kNone;
  if (event.keyval == GDK_KEY_Escape && fullscreen) return FullscreenKey::kLeave;
  if (event.keyval == GDK_KEY_F11) return FullscreenKey::kToggle;
  return FullscreenKey::kNone;
}

bool activate_hidden_menu_shortcut(GtkAccelGroup* accelerators, const GdkEventKey& event) {
  if (accelerators == nullptr) return false;
  const guint key = gdk_keyval_to_lower(event.keyval);
  const GdkModifierType modifiers = shortcut_modifiers(event);
  guint count = 0;
  GtkAccelGroupEntry* entries = gtk_accel_group_query(accelerators, key, modifiers, &count);
  for (guint i = 0; i < count; ++i) {
    // A menu item's shortcut closure carries the item as its data.
    auto* item = static_cast<GtkWidget*>(entries[i].closure->data);
    if (item == nullptr || !GTK_IS_MENU_ITEM(item) || !gtk_widget_is_sensitive(item)) continue;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return true;
  }
  return false;
}

}  // namespace quillora::framework::gtk
