#pragma once
// Reference solver for the sparse LU: dense Gaussian elimination with partial
// pivoting (largest magnitude in the column, first row on ties), rows
// exchanged LAPACK-style so the factors can solve further right-hand sides.
// Storage is made once; factor and solve allocate nothing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace fusko::riedke::test_support {

class DenseLu {
 public:
  explicit DenseLu(std::size_t m) : m_(m), a_(m * m), pivot_row_(m) {}

  // Copies the row-major m*m matrix and factors it. False when the largest
  // magnitude left in a column is below 1e-300.
  bool factor(std::span<const double> matrix) noexcept {
    std::copy(matrix.begin(), matrix.begin() + static_cast<std::ptrdiff_t>(m_ * m_), a_.begin());
    for (std::size_t k = 0; k < m_; ++k) {
      std::size_t p = k;
      double largest = std::abs(a_[k * m_ + k]);
      for (std::size_t r = k + 1; r < m_; ++r) {
        const double magnitude = std::abs(a_[r * m_ + k]);
        if (magnitude > largest) {
          p = r;
          largest = magnitude;
        }
      }
      if (!(largest >= 1e-300)) return false;
      pivot_row_[k] = p;
      if (p != k) std::swap_ranges(row(k), row(k) + m_, row(p));
      const double* const pivot = row(k);
      for (std::size_t r = k + 1; r < m_; ++r) {
        double* const target = row(r);
        const double l = target[k] / pivot[k];
        target[k] = l;
        if (l == 0.0) continue;
        for (std::size_t c = k + 1; c < m_; ++c) target[c] -= l * pivot[c];
      }
    }
    return true;
  }

  // Solves in place with the factors of the last successful factor().
  void solve(std::span<double> b) const noexcept {
    for (std::size_t k = 0; k < m_; ++k) {
      if (pivot_row_[k] != k) std::swap(b[k], b[pivot_row_[k]]);
    }
    for (std::size_t k = 0; k < m_; ++k) {
      for (std::size_t r = k + 1; r < m_; ++r) b[r] -= a_[r * m_ + k] * b[k];
    }
    for (std::size_t k = m_; k-- > 0;) {
      double s = b[k];
      for (std::size_t c = k + 1; c < m_; ++c) s -= a_[k * m_ + c] * b[c];
      b[k] = s / a_[k * m_ + k];
    }
  }

 private:
  double* row(std::size_t r) noexcept { return a_.data() + r * m_; }

  std::size_t m_;
  std::vector<double> a_;
  std::vector<std::size_t> pivot_row_;
};

}  // namespace fusko::riedke::test_support
