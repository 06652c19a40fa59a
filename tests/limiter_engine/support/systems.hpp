#pragma once
// Test systems for the sparse LU: patterns written as rows of text, random
// sparse diagonally dominant Jacobians, and sub-matrix gathering.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string_view>
#include <vector>

namespace fusko::riedke::test_support {

// A square pattern with the Jacobian values that go with it, row-major.
struct System {
  std::size_t n = 0;
  std::vector<std::uint8_t> pattern;
  std::vector<double> jacobian;
};

// Pattern from rows of text: 'x' may be non-zero, '.' is structurally zero.
inline std::vector<std::uint8_t> pattern_from_rows(std::initializer_list<std::string_view> rows) {
  std::vector<std::uint8_t> pattern;
  for (const std::string_view row : rows) {
    for (const char c : row) pattern.push_back(c == 'x' ? 1 : 0);
  }
  return pattern;
}

// The dense m*m sub-matrix the sparse LU factors: entries present in the
// pattern, and every diagonal (the sparse LU always reads it); zero elsewhere.
inline std::vector<double> gather_block(const System& s, std::span<const std::size_t> selection) {
  const std::size_t m = selection.size();
  std::vector<double> block(m * m, 0.0);
  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t c = 0; c < m; ++c) {
      const std::size_t source = selection[r] * s.n + selection[c];
      if (r == c || s.pattern[source] != 0) block[r * m + c] = s.jacobian[source];
    }
  }
  return block;
}

// Fills the Jacobian for a given pattern: off-diagonal entries of magnitude
// 0.1..1 and random sign, each diagonal larger than its row's off-diagonal
// sum by 0.5..1.5, so every principal sub-matrix is strictly diagonally
// dominant by rows. Positions outside the pattern hold NaN, so a read of one
// shows up in any result; diagonals always hold their value.
inline void fill_dominant_values(System& s, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> magnitude(0.1, 1.0);
  std::uniform_real_distribution<double> margin(0.5, 1.5);
  std::bernoulli_distribution negative(0.5);
  const std::size_t n = s.n;
  s.jacobian.assign(n * n, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t r = 0; r < n; ++r) {
    double off_sum = 0.0;
    for (std::size_t c = 0; c < n; ++c) {
      if (c == r || s.pattern[r * n + c] == 0) continue;
      const double v = magnitude(rng);
      s.jacobian[r * n + c] = negative(rng) ? -v : v;
      off_sum += v;
    }
    const double d = off_sum + margin(rng);
    s.jacobian[r * n + r] = negative(rng) ? -d : d;
  }
}

// Random pattern: each off-diagonal entry present with `density`; a share of
// the entries is mirrored to make the pattern partly structurally symmetric
// as nodal Jacobians are; a share of the diagonals is left out of the input.
inline System random_dominant_system(std::mt19937_64& rng, std::size_t n, double density, double mirrored,
                                     double missing_diagonal) {
  System s;
  s.n = n;
  s.pattern.assign(n * n, 0);
  std::bernoulli_distribution present(density);
  std::bernoulli_distribution mirror(mirrored);
  std::bernoulli_distribution drop_diagonal(missing_diagonal);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      if (r == c || !present(rng)) continue;
      s.pattern[r * n + c] = 1;
      if (mirror(rng)) s.pattern[c * n + r] = 1;
    }
    if (!drop_diagonal(rng)) s.pattern[r * n + r] = 1;
  }
  fill_dominant_values(s, rng);
  return s;
}

// Pattern of limiter-circuit density: node-to-node couplings in pairs
// (structurally symmetric stamps) plus a few one-way entries (controlled
// sources, device states), every diagonal present.
inline System limiter_like_system(std::mt19937_64& rng, std::size_t n, std::size_t pairs, std::size_t one_way) {
  System s;
  s.n = n;
  s.pattern.assign(n * n, 0);
  for (std::size_t r = 0; r < n; ++r) s.pattern[r * n + r] = 1;
  std::uniform_int_distribution<std::size_t> unknown(0, n - 1);
  auto add = [&](bool both) {
    for (;;) {
      const std::size_t r = unknown(rng);
      const std::size_t c = unknown(rng);
      if (r == c || s.pattern[r * n + c] != 0) continue;
      s.pattern[r * n + c] = 1;
      if (both) s.pattern[c * n + r] = 1;
      return;
    }
  };
  for (std::size_t k = 0; k < pairs; ++k) add(true);
  for (std::size_t k = 0; k < one_way; ++k) add(false);
  fill_dominant_values(s, rng);
  return s;
}

inline std::vector<std::size_t> all_unknowns(std::size_t n) {
  std::vector<std::size_t> all(n);
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

}  // namespace fusko::riedke::test_support
