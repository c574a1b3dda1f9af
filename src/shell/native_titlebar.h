#pragma once

#include <array>
#include <optional>

// Keeps a window's close, minimise and zoom buttons in a 44-point band at
// its top. The geometry is a pure function over rectangles in the window's
// own coordinates (origin bottom-left, y up); a backend with native title-bar
// buttons measures them, calls `plan`, and applies the answer. Backends whose
// title bar is drawn by the window manager (GTK) leave it alone.
namespace quillora::shell::native_titlebar {

inline constexpr double kBarHeight = 44;
inline constexpr double kButtonLeft = 14;
inline constexpr double kButtonCentre = 21.5;
inline constexpr double kTolerance = 0.01;

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

enum Button { kClose, kMinimise, kZoom };

// What the backend measured, all in window coordinates. The buttons live
// inside the container, so moving the container moves them with it.
struct Measured {
  double window_height = 0;
  bool fullscreen = false;
  std::optional<Rect> container;
  std::array<std::optional<Rect>, 3> buttons;  // close, minimise, zoom
};

// What to change, in window coordinates; nothing set means leave it alone.
struct Plan {
  std::optional<Rect> container;
  std::array<std::optional<Point>, 3> button_origins;
  bool operator==(const Plan&) const = default;
};

Plan plan(const Measured& measured);

}  // namespace quillora::shell::native_titlebar
