/*
 * Runs context menus through trim_context_menu and compares what is left with a table. Each case
 * goes from a vector of actions to a real WebKitGTK menu through menu_of, is trimmed in place, and
 * comes back as a vector through actions_of. Both helpers map separators to kSeparator, so a case
 * can be written and compared as plain lists.
 */
#include "framework/gtk/context_menu.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillora::framework::gtk {
namespace {

// Marks a separator in the vectors. A stock item carrying this same action could not be told apart
// from one.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// The caller owns the returned menu and has to unref it; the menu itself takes the floating items
// appended here.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (const auto action : actions) {
    webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                          : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// The list belongs to the menu, so it is walked but not freed, and the menu has to be alive
// meanwhile.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    out.push_back(webkit_context_menu_item_is_separator(entry) ? kSeparator
                                                               : webkit_context_menu_item_get_stock_action(entry));
  }
  return out;
}

TEST(ContextMenu, NavigationLeavesEditingStays) {
  struct Case {
    std::vector<WebKitContextMenuAction> before;
    std::vector<WebKitContextMenuAction> after;
    // Expected return value of the trim: true when no entry remains.
    bool empty;
  };
  // In the link case twelve entries shrink to five: once reload is dropped, the separators after
  // paste have nothing behind them and go as well.
  const std::vector<Case> cases{
      // The page's menu over a plain spot: nothing would be left.
      {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {},
       true},
      // Over a link inside an editable selection.
      {{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE},
       false},
      // Separators left at the start by dropped entries go too.
      {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       false},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = menu_of(c.before);
    EXPECT_EQ(trim_context_menu(menu), c.empty);
    EXPECT_EQ(actions_of(menu), c.after);
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace quillora::framework::gtk
