#pragma once
// Piecewise-linear curves through a short list of points, evaluated in single
// precision: the contact's exponent curves and the granule calibration curves.
#include <span>

namespace fusko::devices {

struct CurvePoint {
  float x;
  float y;
};

// Below the first point the first y, beyond the last point the last y. The
// segment is found by testing the points in increasing order and taking the
// first one that x does not exceed, so a point's own x gives its own y.
[[nodiscard]] inline float piecewise_linear(std::span<const CurvePoint> points, float x) noexcept {
  if (points.empty()) return 0.0f;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (x <= points[i].x) {
      if (i == 0) return points[0].y;
      const CurvePoint lo = points[i - 1];
      const CurvePoint hi = points[i];
      return lo.y + (hi.y - lo.y) * (x - lo.x) / (hi.x - lo.x);
    }
  }
  return points.back().y;
}

}  // namespace fusko::devices
