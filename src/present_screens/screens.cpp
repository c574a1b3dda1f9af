/*
 * Reads the framework's monitors and turns them into Screens in physical pixels and into the
 * native list in logical points. The Screens are built on the calling thread, while the native
 * list goes through the main thread with a bounded wait. A failed read ends as an empty list or no
 * screen, so a caller cannot tell it from having no monitor.
 */
#include "present_screens/screens.h"

#include <cmath>
#include <cstdint>

#include "present/main_thread.h"

namespace quillora::present_screens {

namespace {

// The negated test also catches NaN, which "scale_factor <= 0" would let through.
double usable_scale(double scale_factor) { return !(scale_factor > 0) ? 1.0 : scale_factor; }

// Rounds to the nearest pixel, halves away from zero, and keeps the sign: at scale 1.5 a logical
// -101 is -151.5 and becomes -152.
std::int32_t physical_coordinate(double logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

std::uint32_t physical_length(double logical, double scale) {
  const double value = std::round(logical * scale);
  // Zero, negative and NaN lengths become 0, because converting a negative double to an unsigned
  // type is undefined.
  return value > 0 ? static_cast<std::uint32_t>(value) : 0U;
}

present::PhysicalRect physical(const framework::Rect& rect, double scale) {
  return present::PhysicalRect{
      {physical_coordinate(rect.position.x, scale), physical_coordinate(rect.position.y, scale)},
      {physical_length(rect.size.width, scale), physical_length(rect.size.height, scale)}};
}

}  // namespace

present::Screen to_screen(const framework::Monitor& monitor) {
  const double scale = usable_scale(monitor.scale_factor);
  const present::PhysicalRect bounds = physical(monitor.frame, scale);
  present::Screen screen;
  screen.work_area = physical(monitor.work_area, scale);
  // This is the factor as reported, while both rectangles use the usable one: a monitor reporting
  // 0 is measured at 1.0 and still carries 0 here.
  screen.scale_factor = monitor.scale_factor;
  screen.position = bounds.position;
  screen.size = bounds.size;
  return screen;
}

std::vector<present::Screen> screens(const framework::Window& window) {
  std::vector<present::Screen> out;
  auto monitors = window.app().monitors();
  if (!monitors) return out;
  out.reserve(monitors->size());
  for (const auto& monitor : *monitors) out.push_back(to_screen(monitor));
  return out;
}

std::vector<present::NativeScreen> native_screens(const framework::Window& window) {
  const framework::AppHandle app = window.app();
  // The work holds its own copy of the handle because it may still run after the wait has ended
  // and this function has returned.
  return present::on_main_within(app, [app] { return native::screens(app); }).value_or(std::vector<present::NativeScreen>{});
}

std::optional<present::Screen> primary_screen(const framework::Window& window) {
  auto monitors = window.app().monitors();
  if (!monitors) return std::nullopt;
  for (const auto& monitor : *monitors) {
    if (monitor.primary) return to_screen(monitor);
  }
  return std::nullopt;
}

std::optional<present::Screen> current_screen(const framework::Window& window) {
  auto monitor = window.current_monitor();
  // Two checks: the query itself can fail, or it can succeed and find no monitor for the window.
  if (!monitor || !*monitor) return std::nullopt;
  return to_screen(**monitor);
}

namespace native {

std::vector<present::NativeScreen> screens(const framework::AppHandle& app) {
  std::vector<present::NativeScreen> out;
  auto monitors = app.monitors();
  if (!monitors) return out;
  for (const auto& monitor : *monitors) {
    out.push_back(present::NativeScreen{monitor.name, monitor.frame.position.x, monitor.frame.position.y,
                                        monitor.builtin});
  }
  return out;
}

}  // namespace native

}  // namespace quillora::present_screens
