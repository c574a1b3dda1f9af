#pragma once

#include <string_view>

#include "framework/core/types.h"

namespace quillora::framework::gtk {

// The desktop's appearance from the GTK settings: dark when applications
// are asked to prefer a dark theme, or when the theme's name says it is a
// dark variant ("Adwaita-dark", "Yaru-dark", "Foo:dark"); light otherwise.
Theme theme_from_settings(bool prefer_dark, std::string_view theme_name);

}  // namespace quillora::framework::gtk
