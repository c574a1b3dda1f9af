#pragma once

#include <string>
#include <string_view>

#include "app/menu_language.h"
#include "framework/core/menu.h"
#include "recent/store.h"
#include "shell/menu/layout.h"

// Turns the menu layout into the framework's menu bar. Building only:
// installing it is the caller's step, and every change builds a whole new
// bar.
namespace quillora::shell::menu {

framework::MenuBar menu(std::string_view name, const recent::RecentList& recent, app::MenuLanguage language,
                        bool memos_shown);

framework::MenuSubmenu submenu(const layout::Submenu& entry, const recent::RecentList& recent);

// The Open Recent submenu: "recent:0" (newest) onwards, or the disabled
// "recent-none" placeholder for an empty list.
framework::MenuSubmenu open_recent(std::string title, std::string empty_label, const recent::RecentList& recent);

}  // namespace quillora::shell::menu
