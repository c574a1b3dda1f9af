#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/menu_language.h"
#include "framework/core/app.h"
#include "recent/store.h"

// The menu bar is never edited in place: every change of the recent list,
// the language or the memo switch builds and installs a whole new one.
namespace quillora::shell::menu {

// Builds the menu bar from these values and installs it; on success the
// recent list it shows is remembered for Open Recent choices. Main thread.
std::expected<void, std::string> install(const framework::AppHandle& app, recent::RecentList recent,
                                         app::MenuLanguage language, bool memos_shown);

// Posts a rebuild from the current recent list, language and memo switch
// to the main thread and returns at once. A failed rebuild keeps the old
// menu bar.
void refresh_menu(const framework::AppHandle& app);

// The bodies of `desktop_set_menu_language` ("en" or "ja") and
// `desktop_set_menu_memos_shown`: store the value and rebuild when it
// changed.
std::expected<void, std::string> set_menu_language(const framework::AppHandle& app, std::string_view language);
void set_menu_memos_shown(const framework::AppHandle& app, bool shown);

}  // namespace quillora::shell::menu
