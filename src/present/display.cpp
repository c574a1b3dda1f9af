/*
 * Turns monitors measured in physical pixels into the logical records the page reads. Each
 * conversion goes through logical(), so bounds, work areas and ids round alike. The id built from
 * a screen's rounded corner is what find looks up and what displays uses to mark the primary and
 * current screens. displays copies the name and the internal flag as they stand, so named has to
 * run before it for native names to reach the page.
 */
#include "present/display.h"

#include <cmath>

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::present {

nlohmann::ordered_json to_json(const Display& display) {
  // ordered_json keeps insertion order, so moving a line below changes the order of the keys sent.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = display.id;
  out["name"] = display.name;
  out["left"] = display.left;
  out["top"] = display.top;
  out["width"] = display.width;
  out["height"] = display.height;
  out["availLeft"] = display.avail_left;
  out["availTop"] = display.avail_top;
  out["availWidth"] = display.avail_width;
  out["availHeight"] = display.avail_height;
  out["primary"] = display.primary;
  out["internal"] = display.internal;
  out["current"] = display.current;
  return out;
}

double logical(double physical, double scale_factor) {
  // `!(x > 0)` also catches NaN.
  const double scale = !(scale_factor > 0) ? 1.0 : scale_factor;
  // At scale 2, 2880 becomes 1440, 1365 becomes 683 (from 682.5) and -1365 becomes -683.
  return std::round(physical / scale);
}

LogicalRect logical_bounds(const Screen& screen) {
  // Because each value is rounded alone, left plus width can miss the rounded right edge by one:
  // at scale 2, x 1 and width 1 both become 1, giving 2, while the edge at 2 pixels converts to 1.
  return LogicalRect{logical(screen.position.x, screen.scale_factor), logical(screen.position.y, screen.scale_factor),
                     logical(screen.size.width, screen.scale_factor), logical(screen.size.height, screen.scale_factor)};
}

LogicalRect logical_work_area(const Screen& screen) {
  const auto& area = screen.work_area;
  return LogicalRect{logical(area.position.x, screen.scale_factor), logical(area.position.y, screen.scale_factor),
                     logical(area.size.width, screen.scale_factor), logical(area.size.height, screen.scale_factor)};
}

std::string screen_id(const Screen& screen) {
  const LogicalRect bounds = logical_bounds(screen);
  // Only the position goes in, so the id changes when the screen is moved, and screens sharing a
  // corner share an id.
  return fmt::format("{},{}", bounds.left, bounds.top);
}

std::optional<Screen> find(const std::vector<Screen>& screens, std::string_view id) {
  for (const auto& screen : screens) {
    if (screen_id(screen) == id) return screen;
  }
  return std::nullopt;
}

std::vector<Screen> named(std::vector<Screen> screens, const std::vector<NativeScreen>& natives) {
  for (auto& screen : screens) {
    const LogicalRect bounds = logical_bounds(screen);
    for (const auto& native : natives) {
      // The bounds are whole numbers but native corners may not be: 1440.4 matches 1440, 1440.5
      // does not. A screen that matches nothing keeps the name and flag it came with.
      if (std::abs(native.left - bounds.left) < 0.5 && std::abs(native.top - bounds.top) < 0.5) {
        screen.name = std::string(base::trim(native.name));
        screen.internal = native.built_in;
        break;
      }
    }
  }
  return screens;
}

std::vector<Display> displays(const std::vector<Screen>& screens, const std::optional<Screen>& primary,
                              const std::optional<Screen>& current) {
  // Primary and current arrive as separate Screen values, so they are matched to the list by id
  // rather than by address.
  const std::optional<std::string> primary_id = primary ? std::optional(screen_id(*primary)) : std::nullopt;
  const std::optional<std::string> current_id = current ? std::optional(screen_id(*current)) : std::nullopt;
  std::vector<Display> out;
  out.reserve(screens.size());
  for (const auto& screen : screens) {
    const LogicalRect bounds = logical_bounds(screen);
    const LogicalRect area = logical_work_area(screen);
    Display display;
    display.id = screen_id(screen);
    display.name = screen.name.value_or("");
    display.left = bounds.left;
    display.top = bounds.top;
    display.width = bounds.width;
    display.height = bounds.height;
    display.avail_left = area.left;
    display.avail_top = area.top;
    display.avail_width = area.width;
    display.avail_height = area.height;
    // An empty optional equals no string, so without a primary screen no display is marked; the
    // same holds for current.
    display.primary = primary_id == display.id;
    display.current = current_id == display.id;
    display.internal = screen.internal;
    out.push_back(std::move(display));
  }
  return out;
}

}  // namespace quillora::present
