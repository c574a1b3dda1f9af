#pragma once

#include <optional>
#include <vector>

#include "present/display.h"

namespace quillora::present {

// A window frame in top-left logical coordinates.
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Frame&) const = default;
};

// The screen's logical bounds hold the frame's centre (left and top edges
// inclusive, right and bottom exclusive).
bool holds_centre(const Screen& screen, const Frame& frame);

// Where to put a window back when the display it was saved on is gone: the
// frame unchanged while some screen still holds its centre; otherwise the
// top-left of the fallback's (else the first screen's) work area, shrunk
// to fit it.
Frame restored_frame(const Frame& frame, const std::vector<Screen>& screens, const std::optional<Screen>& fallback);

}  // namespace quillora::present
