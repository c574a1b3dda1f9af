/*
 * Decides whether a saved window frame can be used as it is, judging by its centre alone, and
 * otherwise moves it to a work area that exists.
 */
#include "present/frame.h"

namespace quillora::present {

namespace {

// The smaller of two values; a comparison with NaN yields the other value.
double smaller(double a, double b) {
  // NaN is the one value that differs from itself.
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? a : b;
}

}  // namespace

bool holds_centre(const Screen& screen, const Frame& frame) {
  const double cx = frame.x + frame.width * 0.5;
  const double cy = frame.y + frame.height * 0.5;
  const LogicalRect bounds = logical_bounds(screen);
  // With screens side by side at 0 to 1440 and 1440 to 2880, a centre at 1440 belongs to the
  // second alone.
  return bounds.left <= cx && cx < bounds.left + bounds.width && bounds.top <= cy && cy < bounds.top + bounds.height;
}

Frame restored_frame(const Frame& frame, const std::vector<Screen>& screens, const std::optional<Screen>& fallback) {
  for (const auto& screen : screens) {
    if (holds_centre(screen, frame)) return frame;
  }
  const Screen* chosen = fallback ? &*fallback : (screens.empty() ? nullptr : &screens.front());
  if (chosen == nullptr) return frame;
  const LogicalRect area = logical_work_area(*chosen);
  // A 1600 by 900 frame on a 1440 by 875 area becomes 1440 by 875; a smaller frame keeps its size.
  return Frame{area.left, area.top, smaller(frame.width, area.width), smaller(frame.height, area.height)};
}

}  // namespace quillora::present
