#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The menu bar as a tree of plain values. The application builds a whole new
// tree for every change and installs it; the backend turns it into native
// menus. Choosing an item with an id raises a menu event with that id;
// choosing a predefined item runs its native action and raises nothing.
namespace quillora::framework {

// The standard items every desktop offers, with their native action and
// shortcut.
enum class PredefinedItem : std::uint8_t {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Zoom,
};

// Submenus with these ids become the application's window and help menus.
inline constexpr std::string_view kWindowMenuId = "__window-menu";
inline constexpr std::string_view kHelpMenuId = "__help-menu";

struct MenuEntry;

// A plain item, or a check item when `checked` is set. `accelerator` is a
// text such as "CmdOrCtrl+Shift+S"; one that does not parse leaves the item
// without a shortcut.
struct MenuItem {
  std::string id{};
  std::string label{};
  std::optional<std::string> accelerator{};
  bool enabled = true;
  std::optional<bool> checked{};
  bool operator==(const MenuItem&) const = default;
};

struct MenuPredefined {
  PredefinedItem kind = PredefinedItem::Quit;
  std::string label{};  // shown instead of the system's default text
  bool operator==(const MenuPredefined&) const = default;
};

struct MenuSeparator {
  bool operator==(const MenuSeparator&) const = default;
};

struct MenuSubmenu {
  std::optional<std::string> id{};
  std::string label{};
  bool enabled = true;
  std::vector<MenuEntry> children;
  bool operator==(const MenuSubmenu&) const;
};

struct MenuEntry : std::variant<MenuItem, MenuPredefined, MenuSeparator, MenuSubmenu> {
  using variant::variant;
};

inline bool MenuSubmenu::operator==(const MenuSubmenu& other) const {
  return id == other.id && label == other.label && enabled == other.enabled && children == other.children;
}

struct MenuBar {
  std::vector<MenuSubmenu> submenus{};
  bool operator==(const MenuBar&) const = default;
};

// A parsed accelerator: modifiers and the key ("S", "F11", "Left", ",").
struct Shortcut {
  bool command_or_control = false;  // "CmdOrCtrl": Command on macOS, Control elsewhere
  bool command = false;             // "Cmd": Command on macOS, Super elsewhere
  bool control = false;
  bool alt = false;
  bool shift = false;
  std::string key{};  // an upper-case letter, a digit, a punctuation character or a named key
  bool operator==(const Shortcut&) const = default;
};

// Parses "CmdOrCtrl+Shift+S"-style texts: modifier names (case-insensitive:
// CmdOrCtrl/CommandOrControl, Cmd/Command/Super/Meta, Ctrl/Control,
// Alt/Option, Shift) and exactly one key, joined by "+". Named keys such as
// "Period", "Comma", "Minus", "Slash", "F1".."F24", "Left" are kept as
// written; a single letter is upper-cased. None when it does not parse.
std::optional<Shortcut> parse_accelerator(std::string_view text);

}  // namespace quillora::framework
