/*
 * Builds a GdkPixbuf from raw RGBA pixels after checking their count against the size.
 */
#include "framework/gtk/window_icon.h"

namespace quillora::framework::gtk {

GObjectPtr<GdkPixbuf> icon_pixbuf(const IconPixels& icon) {
  // A 32 by 32 icon needs exactly 32 * 32 * 4 = 4096 bytes.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != icon.width * icon.height * 4) return {};
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height),
                                                int(icon.width * 4));
  g_bytes_unref(bytes);  // the pixbuf keeps its own reference
  return GObjectPtr<GdkPixbuf>::adopt(pixbuf);
}

}  // namespace quillora::framework::gtk
