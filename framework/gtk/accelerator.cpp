/*
 * Translates shortcuts into the keyval and modifier mask that GTK binds. Text is parsed into a
 * `Shortcut` first, then its key name is looked up and its modifier flags are merged; a failure at
 * either step gives no accelerator. `GDK_KEY_VoidSymbol` marks an unknown key between the helpers.
 */
#include "framework/gtk/accelerator.h"

#include <array>
#include <string>
#include <utility>

namespace quillora::framework::gtk {
namespace {

// Names the menu texts use that GDK spells differently (GDK's own names
// are lower case: "period", "comma").
guint named_key(const std::string& name) {
  // Matched exactly, case included, before GDK is asked.
  static constexpr std::array<std::pair<std::string_view, guint>, 4> kNamed{{
      {"Period", GDK_KEY_period},
      {"Comma", GDK_KEY_comma},
      {"Minus", GDK_KEY_minus},
      {"Slash", GDK_KEY_slash},
  }};
  for (const auto& [text, key] : kNamed) {
    if (text == name) return key;
  }
  if (const guint key = gdk_keyval_from_name(name.c_str()); key != GDK_KEY_VoidSymbol) return key;
  return GDK_KEY_VoidSymbol;
}

guint key_for(const std::string& name) {
  if (name.empty()) return GDK_KEY_VoidSymbol;
  if (name.size() == 1) {
    const auto c = static_cast<unsigned char>(name[0]);
    // Only printable ASCII counts as a one-character key; control characters, DEL and bytes of
    // 0x80 and up are refused.
    if (c < 0x20 || c >= 0x7f) return GDK_KEY_VoidSymbol;
    // Lowered so that "M" and "m" give the same keyval; Shift is carried by the mask alone.
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
  }
  return named_key(name);
}

}  // namespace

std::optional<Accelerator> to_accelerator(const Shortcut& shortcut) {
  const guint key = key_for(shortcut.key);
  if (key == GDK_KEY_VoidSymbol || key == 0) return std::nullopt;
  // Collected as an int, since or-ing enum values yields one, and cast back at the end. Key "M"
  // with `command_or_control` and `shift` gives `GDK_KEY_m` with Control and Shift.
  int modifiers = 0;
  if (shortcut.command_or_control || shortcut.control) modifiers |= GDK_CONTROL_MASK;
  if (shortcut.command) modifiers |= GDK_SUPER_MASK;
  if (shortcut.alt) modifiers |= GDK_MOD1_MASK;
  if (shortcut.shift) modifiers |= GDK_SHIFT_MASK;
  return Accelerator{key, GdkModifierType(modifiers)};
}

std::optional<Accelerator> accelerator_for(std::string_view text) {
  const auto shortcut = parse_accelerator(text);
  if (!shortcut) return std::nullopt;
  return to_accelerator(*shortcut);
}

}  // namespace quillora::framework::gtk
