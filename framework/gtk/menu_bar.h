#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/menu.h"
#include "framework/gtk/accelerator.h"

// Renders the application's menu tree as a GtkMenuBar. Every window gets its
// own bar (GTK 3 has no application-wide one), built from the same tree.
namespace quillora::framework::gtk {

// What choosing an entry does. Items raise their id; predefined items run
// the window's native action.
struct MenuActions {
  std::function<void(const std::string& id)> item;
  std::function<void(PredefinedItem kind)> predefined;
};

// The standard shortcut of a predefined item, as an accelerator text; none
// for items that have no shortcut.
std::optional<std::string_view> standard_accelerator(PredefinedItem kind);

// Whether the shortcut of a predefined item is only shown and left to the
// web view, which binds these keys itself (editing commands): a page's own
// key handlers must still see them.
bool shortcut_left_to_web_view(PredefinedItem kind);

// Builds the bar; shortcuts go into `accelerators`. Ids, labels, check
// states and order follow the tree; an accelerator text that does not
// parse gives the item no shortcut.
GtkWidget* build_menu_bar(const MenuBar& menu, GtkAccelGroup* accelerators, const MenuActions& actions);

}  // namespace quillora::framework::gtk
