#pragma once
// Whether every number of an array is finite, without a test per number:
// v − v is 0 for a finite v and NaN for an infinity or a NaN, and a sum of
// zeros stays 0 while a NaN carries through. Four sums, so that the additions
// do not wait on one another.
#include <cstddef>

namespace fusko::limiter {

[[nodiscard]] inline bool all_finite(const double* values, std::size_t n) noexcept {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += values[i] - values[i];
    s1 += values[i + 1] - values[i + 1];
    s2 += values[i + 2] - values[i + 2];
    s3 += values[i + 3] - values[i + 3];
  }
  for (; i < n; ++i) s0 += values[i] - values[i];
  return (s0 + s1) + (s2 + s3) == 0.0;
}

}  // namespace fusko::limiter
