#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string_view>

#include "framework/core/menu.h"

namespace quillora::framework::gtk {

// A keyboard shortcut as GTK binds it.
struct Accelerator {
  guint key = 0;  // lower-case keyval
  GdkModifierType modifiers = GdkModifierType(0);
  bool operator==(const Accelerator&) const = default;
};

// The GTK binding of a parsed shortcut. "CmdOrCtrl" and "Ctrl" are Control
// and "Cmd" the Super (logo) key, so "Ctrl+Cmd+M" stays apart from
// "CmdOrCtrl+M" as the two do on a Mac. None for a key GDK has no name for.
std::optional<Accelerator> to_accelerator(const Shortcut& shortcut);

// parse_accelerator followed by to_accelerator: none when either fails, and
// the item is then made without a shortcut.
std::optional<Accelerator> accelerator_for(std::string_view text);

}  // namespace quillora::framework::gtk
