#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillora::config {

inline constexpr std::size_t kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;

// The default window icon: 32 x 32 pixels, red, green, blue and alpha per
// pixel, row by row from the top. Produced at build time from icons/32x32.png.
extern const std::array<std::uint8_t, kWindowIconBytes> kDefaultWindowIconRgba;

struct WindowIcon {
  std::size_t width = 0;
  std::size_t height = 0;
  std::span<const std::uint8_t> rgba;
};

inline WindowIcon default_window_icon() { return {kWindowIconSide, kWindowIconSide, kDefaultWindowIconRgba}; }

}  // namespace quillora::config
