#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/gtk/gobject_ptr.h"

namespace quillora::framework::gtk {

// A bitmap for window icons: four bytes per pixel (red, green, blue,
// alpha), row by row from the top.
struct IconPixels {
  std::size_t width = 0;
  std::size_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// A pixbuf holding its own copy of `icon`; null when the bytes do not match
// the size (or the size is empty).
GObjectPtr<GdkPixbuf> icon_pixbuf(const IconPixels& icon);

}  // namespace quillora::framework::gtk
