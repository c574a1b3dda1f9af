/*
 * Reads monitors through GDK and returns them as plain Monitor values or indices.
 * describe_monitor() is the one place a Monitor is filled in; listing and monitor_for() both end
 * there. Nothing is cached, so an index holds only until monitors are plugged in or out.
 */
#include "framework/gtk/monitors.h"

#include <fmt/format.h>

#include <array>

namespace quillora::framework::gtk {
namespace {

Rect to_rect(const GdkRectangle& r) {
  return Rect{Position{double(r.x), double(r.y)}, Size{double(r.width), double(r.height)}};
}

int index_of(GdkDisplay* display, GdkMonitor* monitor) {
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  // GDK does not list this monitor; monitor_for() turns the -1 into no result.
  return -1;
}

}  // namespace

bool is_builtin_connector(std::string_view name) {
  static constexpr std::array<std::string_view, 3> kPanels{"eDP", "LVDS", "DSI"};
  for (const auto prefix : kPanels) {
    // Only the start is compared: "eDP-1" matches, while "DP-1" does not.
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::string monitor_name(const char* model, const char* manufacturer, int index) {
  if (model != nullptr && *model != '\0') return model;
  if (manufacturer != nullptr && *manufacturer != '\0') return manufacturer;
  // The index counts from 0, so index 0 reads "Monitor 1".
  return fmt::format("Monitor {}", index + 1);
}

Monitor describe_monitor(GdkDisplay* display, int index) {
  GdkMonitor* monitor = gdk_display_get_monitor(display, index);
  Monitor out;
  // An index out of range leaves a default-constructed Monitor.
  if (monitor == nullptr) return out;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  // On X11 GDK reports the output (connector) name as the model.
  const char* model = gdk_monitor_get_model(monitor);
  out.name = monitor_name(model, gdk_monitor_get_manufacturer(monitor), index);
  out.frame = to_rect(geometry);
  out.work_area = to_rect(work);
  out.scale_factor = gdk_monitor_get_scale_factor(monitor);
  out.primary = gdk_monitor_is_primary(monitor) != FALSE;
  // A null model cannot become a string_view, so it counts as not built in.
  out.builtin = model != nullptr && is_builtin_connector(model);
  return out;
}

std::vector<Monitor> list_monitors(GdkDisplay* display) {
  std::vector<Monitor> monitors;
  if (display == nullptr) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) monitors.push_back(describe_monitor(display, i));
  return monitors;
}

std::optional<int> monitor_index_at(GdkDisplay* display, Position point) {
  if (display == nullptr) return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
    // Right and bottom edges are excluded: with two 1920-wide monitors side by side, x = 1920
    // belongs only to the second. Where monitors overlap, the lowest index wins.
    if (point.x >= geometry.x && point.x < geometry.x + geometry.width && point.y >= geometry.y &&
        point.y < geometry.y + geometry.height) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<Monitor> monitor_for(GdkDisplay* display, GdkWindow* window, Position point) {
  if (display == nullptr) return std::nullopt;
  // A point between monitors still gets an answer here, the nearest one, unlike in
  // monitor_index_at().
  GdkMonitor* monitor = window != nullptr ? gdk_display_get_monitor_at_window(display, window)
                                          : gdk_display_get_monitor_at_point(display, int(point.x), int(point.y));
  if (monitor == nullptr) return std::nullopt;
  const int index = index_of(display, monitor);
  if (index < 0) return std::nullopt;
  return describe_monitor(display, index);
}

}  // namespace quillora::framework::gtk
