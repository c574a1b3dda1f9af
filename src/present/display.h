#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Displays as the page sees them: the windowing layer's monitors (physical
// pixels), the native screen list (names and the built-in flag, in logical
// points), how the two are matched, and the record sent to the page.
namespace quillora::present {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position{};
  PhysicalSize size{};
  bool operator==(const PhysicalRect&) const = default;
};

// One monitor as the windowing layer reports it, in physical pixels.
struct Screen {
  // Filled only by `named`.
  std::optional<std::string> name{};
  PhysicalRect work_area{};
  double scale_factor = 1;
  PhysicalPosition position{};
  PhysicalSize size{};
  bool internal = false;
  bool operator==(const Screen&) const = default;
};

// One screen of the native list, in top-left logical points.
struct NativeScreen {
  std::string name{};
  double left = 0;
  double top = 0;
  bool built_in = false;
  bool operator==(const NativeScreen&) const = default;
};

// The record sent to the page; every number is a whole logical value.
struct Display {
  std::string id{};
  std::string name{};
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double avail_left = 0;
  double avail_top = 0;
  double avail_width = 0;
  double avail_height = 0;
  bool primary = false;
  bool internal = false;
  bool current = false;
  bool operator==(const Display&) const = default;
};

// The object the page reads, keys in the order the page expects.
nlohmann::ordered_json to_json(const Display& display);

// A physical value in logical units: divided by the scale factor (one that
// is not above 0, or not a number, counts as 1) and rounded half away from
// zero.
double logical(double physical, double scale_factor);

// The logical rectangle of a physical one; position and size converted
// separately.
struct LogicalRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};
LogicalRect logical_bounds(const Screen& screen);
LogicalRect logical_work_area(const Screen& screen);

// "{left},{top}" of the logical position, each the shortest decimal text.
std::string screen_id(const Screen& screen);

// The first screen whose id is exactly `id`.
std::optional<Screen> find(const std::vector<Screen>& screens, std::string_view id);

// The screens with name and built-in flag taken from the first native
// screen whose corner lies less than half a point from theirs.
std::vector<Screen> named(std::vector<Screen> screens, const std::vector<NativeScreen>& natives);

// One Display per screen, in order.
std::vector<Display> displays(const std::vector<Screen>& screens, const std::optional<Screen>& primary,
                              const std::optional<Screen>& current);

}  // namespace quillora::present
