#pragma once
// The editor's sizes are kept in points (what the state saves and the menu's
// scale entries name); hosts and windows count pixels. A screen's scale says
// how many pixels one point takes there.
#include <cmath>

#include "framework/editor_host.hpp"

namespace fusko::editor {

// What a host or a system may ask for: 50 % to 400 %.
inline bool plausible_screen_scale(double scale) noexcept { return std::isfinite(scale) && scale >= 0.5 && scale <= 4.0; }

inline framework::WindowSize points_to_pixels(framework::WindowSize points, double scale) noexcept {
  return {static_cast<std::uint32_t>(std::lround(points.width * scale)),
          static_cast<std::uint32_t>(std::lround(points.height * scale))};
}

inline framework::WindowSize pixels_to_points(framework::WindowSize pixels, double scale) noexcept {
  return points_to_pixels(pixels, 1.0 / scale);
}

}  // namespace fusko::editor
