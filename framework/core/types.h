#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Small value types shared by the windows, monitors and backends.
namespace quillora::framework {

// Logical points (not device pixels).
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

struct Rect {
  Position position{};
  Size size{};
  bool operator==(const Rect&) const = default;
};

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

enum class Theme : std::uint8_t { Light, Dark };

// One display as the windowing system reports it.
struct Monitor {
  std::string name{};
  Rect frame{};               // logical points, in the global desktop space
  Rect work_area{};           // the frame without panels and docks
  double scale_factor = 1;  // device pixels per logical point
  bool primary = false;
  bool builtin = false;  // the laptop's own panel, when the system can tell
  bool operator==(const Monitor&) const = default;
};

// Identifies one window for the lifetime of the process; a label can be
// reused after its window is gone, an id never is.
using WindowId = std::uint64_t;

}  // namespace quillora::framework
