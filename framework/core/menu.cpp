/*
 * Parses accelerator text from left to right, one part between plus signs at a time. Modifiers set
 * flags in any order and may repeat; the first key ends the list, and anything after it makes the
 * whole text fail. Modifier names are tried before keys, and named keys come last.
 */
#include "framework/core/menu.h"

#include "base/text.h"

#include <algorithm>
#include <cctype>

namespace quillora::framework {

namespace {

// Case counts here, unlike for modifiers: "Left" is a key, "left" is not.
bool is_named_key(std::string_view key) {
  static constexpr std::string_view kNamed[] = {
      "Period", "Comma", "Minus", "Plus", "Equal", "Slash", "Backslash", "Semicolon", "Quote", "Backquote",
      "BracketLeft", "BracketRight", "Space", "Tab", "Enter", "Return", "Escape", "Esc", "Backspace", "Delete",
      "Insert", "Home", "End", "PageUp", "PageDown", "Left", "Right", "Up", "Down"};
  if (std::ranges::find(kNamed, key) != std::end(kNamed)) return true;
  // F1..F24
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
      std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // At most two digits get here, so stoi cannot overflow; "F0" and "F25" fail the range below.
    int n = std::stoi(std::string(key.substr(1)));
    return n >= 1 && n <= 24;
  }
  return false;
}

}  // namespace

std::optional<Shortcut> parse_accelerator(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  // Runs once more when `start` equals the size, so empty text and a trailing "+" as in "Ctrl+"
  // yield an empty part and fail.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A "+" right at the end is the key "+" itself ("CmdOrCtrl++").
    std::string_view part;
    if (plus == std::string_view::npos) {
      part = text.substr(start);
      // One past the size ends the loop after this part.
      start = text.size() + 1;
    } else if (plus == start && plus + 1 == text.size()) {
      part = text.substr(plus, 1);
      start = text.size() + 1;
    } else {
      part = text.substr(start, plus - start);
      start = plus + 1;
    }
    // Also refuses a doubled plus before a key: "Ctrl++S" has an empty part between the two.
    if (part.empty()) return std::nullopt;
    if (have_key) return std::nullopt;  // the key must come last
    std::string name = base::ascii_lower(part);
    if (name == "cmdorctrl" || name == "commandorcontrol") {
      shortcut.command_or_control = true;
    } else if (name == "cmd" || name == "command" || name == "super" || name == "meta") {
      shortcut.command = true;
    } else if (name == "ctrl" || name == "control") {
      shortcut.control = true;
    } else if (name == "alt" || name == "option") {
      shortcut.alt = true;
    } else if (name == "shift") {
      shortcut.shift = true;
    } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
      shortcut.key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
      have_key = true;
    } else if (part.size() == 1 && std::ispunct(static_cast<unsigned char>(part[0]))) {
      shortcut.key = std::string(part);
      have_key = true;
    } else if (is_named_key(part)) {
      shortcut.key = std::string(part);
      have_key = true;
    } else {
      return std::nullopt;
    }
  }
  // Modifiers alone, such as "Ctrl+Shift", are no shortcut.
  if (!have_key) return std::nullopt;
  return shortcut;
}

}  // namespace quillora::framework
