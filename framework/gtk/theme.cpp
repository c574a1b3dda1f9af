/*
 * Derives light or dark from the dark preference first, then from the theme name's ending.
 */
#include "framework/gtk/theme.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/text.h"

namespace quillora::framework::gtk {

Theme theme_from_settings(bool prefer_dark, std::string_view theme_name) {
  if (prefer_dark) return Theme::Dark;
  const std::string lower = base::ascii_lower(theme_name);
  // Only the ending counts, in any case: "Adwaita-Dark" is dark, "Darkish" light.
  const bool dark = lower.ends_with("-dark") || lower.ends_with(":dark") || lower.ends_with("_dark");
  return dark ? Theme::Dark : Theme::Light;
}

}  // namespace quillora::framework::gtk
