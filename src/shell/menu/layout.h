#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/menu_language.h"
#include "framework/core/menu.h"

// The application menu bar as data: one ordered tree per build, in one
// language. Native construction turns it into the real menu bar; routing
// matches the item ids.
namespace quillora::shell::menu::layout {

// The standard items (About, Quit, Copy, …) are the framework's own.
using PredefinedKind = framework::PredefinedItem;

// Submenus with these ids become the application's window and help menus.
using framework::kHelpMenuId;
using framework::kWindowMenuId;

struct Entry;

struct Item {
  std::string label;
  std::string_view id;
  std::optional<std::string_view> accelerator;
  std::optional<bool> checked;
};

struct Predefined {
  PredefinedKind kind;
  std::string label;
};

struct Separator {};

struct Submenu {
  std::optional<std::string_view> id;
  std::string label;
  std::vector<Entry> children;
};

// Where the Open Recent submenu goes; its content is made from the recent
// list when the menu bar is built.
struct OpenRecent {
  std::string label;
  std::string empty_label;
};

struct Entry : std::variant<Item, Predefined, Separator, Submenu, OpenRecent> {
  using variant::variant;
};

// The desktop's file manager, which "reveal-in-finder" opens: Finder on a
// Mac; on Linux whichever one the desktop opens folders with.
enum class FileManager { Finder, Files };

#if defined(__APPLE__)
inline constexpr FileManager kFileManager = FileManager::Finder;
#else
inline constexpr FileManager kFileManager = FileManager::Files;
#endif

// The six submenus of the menu bar. `name` is the application name; it is
// put in unchanged where a label has "{}". Only the words that name the
// file manager depend on `file_manager`: ids, accelerators and order do not.
std::vector<Entry> layout(std::string_view name, app::MenuLanguage language, bool memos_shown,
                          FileManager file_manager = kFileManager);

}  // namespace quillora::shell::menu::layout
