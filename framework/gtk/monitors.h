#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/types.h"

namespace quillora::framework::gtk {

// Whether an output name (the connector on X11: "eDP-1", "HDMI-1") is a
// laptop's own panel.
bool is_builtin_connector(std::string_view name);

// The name shown for a monitor: its connector or model as GDK reports it,
// else the manufacturer, else "Monitor <n>" (1-based).
std::string monitor_name(const char* model, const char* manufacturer, int index);

// One GDK monitor: logical geometry and work area, scale factor, name.
Monitor describe_monitor(GdkDisplay* display, int index);

std::vector<Monitor> list_monitors(GdkDisplay* display);

// The monitor showing most of `window` (realized), or the one at `point`
// when the window has no native surface yet; none without a display.
// The GDK index of the monitor that holds `point`; none when no monitor
// does (GDK's own lookup would answer the nearest one).
std::optional<int> monitor_index_at(GdkDisplay* display, Position point);

std::optional<Monitor> monitor_for(GdkDisplay* display, GdkWindow* window, Position point);

}  // namespace quillora::framework::gtk
