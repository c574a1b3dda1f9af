/*
 * Trims WebKit's own context menu before it is shown. One function sorts stock actions into kept
 * and dropped; the other applies it to a menu's items, tidies the separators and reports whether
 * the menu ended up empty.
 */
#include "framework/gtk/context_menu.h"

#include "framework/gtk/compat.h"

namespace quillora::framework::gtk {

bool keeps_context_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return false;
    // Items are refused by name, so an action not listed above stays in the menu.
    default: return true;
  }
}

bool trim_context_menu(WebKitContextMenu* menu) {
  // Walk a copy of the list: removing an item changes the menu's own.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool previous_was_separator = true;  // a separator first is dropped too
  WebKitContextMenuItem* last_kept = nullptr;
  // Back, separator, Copy, separator, Reload: Back goes, the first separator goes as a leading
  // one, Copy and the second separator stay, Reload goes.
  for (GList* entry = items; entry != nullptr; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    const bool separator = webkit_context_menu_item_is_separator(item) != FALSE;
    const bool keep =
        separator ? !previous_was_separator : keeps_context_action(webkit_context_menu_item_get_stock_action(item));
    if (!keep) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previous_was_separator = separator;
    last_kept = item;
  }
  g_list_free(items);
  // Whether a separator ends the menu is known once the walk is over. In the example above the
  // second separator is removed here, leaving Copy alone.
  if (last_kept != nullptr && webkit_context_menu_item_is_separator(last_kept)) {
    webkit_context_menu_remove(menu, last_kept);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace quillora::framework::gtk
