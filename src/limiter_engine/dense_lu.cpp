// Runs on the audio thread whenever the sparse schedules cannot be used: no
// allocation, one pass of elimination applied to the right-hand side as it goes.
#include "limiter_engine/dense_lu.hpp"

#include <cmath>
#include <utility>

#include "limiter_engine/riedke.hpp"
#include "util/require.hpp"

namespace fusko::limiter {

bool dense_solve(std::span<double> a, std::span<double> rhs, std::size_t m) noexcept {
  FUSKO_REQUIRE(a.size() >= m * m, "limiter::dense_solve: matrix storage shorter than m*m");
  FUSKO_REQUIRE(rhs.size() >= m, "limiter::dense_solve: right-hand side shorter than m");
  double* const mat = a.data();
  double* const b = rhs.data();
  for (std::size_t k = 0; k < m; ++k) {
    // Starting below any magnitude keeps a NaN entry from ever being chosen.
    std::size_t p = k;
    double largest = -1.0;
    for (std::size_t r = k; r < m; ++r) {
      const double magnitude = std::abs(mat[r * m + k]);
      if (magnitude > largest) {
        largest = magnitude;
        p = r;
      }
    }
    if (!(largest >= riedke::pivot_floor)) return false;
    if (p != k) {
      for (std::size_t c = k; c < m; ++c) std::swap(mat[k * m + c], mat[p * m + c]);
      std::swap(b[k], b[p]);
    }
    const double* const pivot_row = mat + k * m;
    const double pivot = pivot_row[k];
    for (std::size_t r = k + 1; r < m; ++r) {
      double* const row = mat + r * m;
      const double l = row[k] / pivot;
      if (l == 0.0) continue;
      for (std::size_t c = k + 1; c < m; ++c) row[c] -= l * pivot_row[c];
      b[r] -= l * b[k];
    }
  }
  for (std::size_t k = m; k-- > 0;) {
    const double* const row = mat + k * m;
    double s = b[k];
    for (std::size_t c = k + 1; c < m; ++c) s -= row[c] * b[c];
    b[k] = s / row[k];
  }
  return true;
}

}  // namespace fusko::limiter
