#pragma once

// Screens for the display and frame tests, in physical pixels.

#include <cstdint>

#include "present/display.h"

namespace quillora::present::testing {

// A screen at (`x`, `y`) of `width` x `height` at `scale`; its work area is
// `work`, or the whole screen when none is given.
inline Screen screen(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, double scale,
                     PhysicalRect work = {}) {
  Screen s;
  s.position = {x, y};
  s.size = {width, height};
  s.scale_factor = scale;
  s.work_area = work.size.width == 0 ? PhysicalRect{{x, y}, {width, height}} : work;
  return s;
}

}  // namespace quillora::present::testing
