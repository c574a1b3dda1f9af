#include "shell/native_titlebar.h"

#include <cmath>

namespace quillora::shell::native_titlebar {

Plan plan(const Measured& m) {
  Plan out;
  const auto& close = m.buttons[kClose];
  if (m.fullscreen || !close || !m.container) return out;
  const double height = m.window_height;
  if (height < kBarHeight) return out;

  // The container is pinned first, and the buttons are measured where it
  // leaves them: they move with their container.
  double container_shift = 0;
  Rect container = *m.container;
  if (container.y != height - kBarHeight || container.height != kBarHeight) {
    container_shift = (height - kBarHeight) - container.y;
    container.y = height - kBarHeight;
    container.height = kBarHeight;
    out.container = container;
  }

  // One dx for all three, so their spacing never changes.
  const double dx = kButtonLeft - close->x;
  const double target_centre = height - kButtonCentre;
  for (int button : {kClose, kMinimise, kZoom}) {
    const auto& measured = m.buttons[button];
    if (!measured) continue;
    Rect r = *measured;
    r.y += container_shift;
    const double dy = target_centre - (r.y + r.height / 2);
    if (std::abs(dx) >= kTolerance || std::abs(dy) >= kTolerance) {
      out.button_origins[button] = Point{r.x + dx, r.y + dy};
    }
  }
  return out;
}

}  // namespace quillora::shell::native_titlebar
