#include "framework/gtk/theme.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quillora::framework::gtk {

Theme theme_from_settings(bool prefer_dark, std::string_view theme_name) {
  if (prefer_dark) return Theme::Dark;
  std::string lower(theme_name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const bool dark = lower.ends_with("-dark") || lower.ends_with(":dark") || lower.ends_with("_dark");
  return dark ? Theme::Dark : Theme::Light;
}

}  // namespace quillora::framework::gtk
