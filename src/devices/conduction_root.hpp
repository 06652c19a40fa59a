#pragma once
// The square root of the contact's voltage factor, the per-sample form: a
// table of polynomial pieces over the capped voltage range in place of atan,
// three divisions and a square root. The pieces are fitted at compile time
// (the compiler folds atan, cos and sqrt exactly), so every build and platform
// uses the same coefficients and computes the same samples.
#include <array>
#include <cstddef>

namespace fusko::devices {

// The voltage factor q(u) = 1 / (high - span atan(u / knee) (knee / u)).
inline constexpr float conduction_high = 6.65f;
inline constexpr float conduction_span = 5.65f;
inline constexpr float conduction_knee = 7.12f;  // V

namespace conduction_detail {

inline constexpr std::size_t pieces = 16;
inline constexpr std::size_t degree = 5;
inline constexpr double range = 10.0;  // V, the contact voltage cap
inline constexpr double pieces_per_volt = static_cast<double>(pieces) / range;

using Piece = std::array<double, degree + 1>;  // monomial coefficients in x on [-1, 1]

// sqrt(q(u)) with the float formula's constants, evaluated in double.
constexpr double root_in_double(double u) {
  const double a = conduction_high;
  const double b = conduction_span;
  const double c = conduction_knee;
  u = u < 1e-6 ? 1e-6 : u;
  return __builtin_sqrt(1.0 / (a - b * __builtin_atan(u / c) * (c / u)));
}

// Chebyshev interpolation at the degree + 1 Chebyshev points of each piece,
// turned into monomials in the piece's own variable x (well conditioned at
// this degree on [-1, 1]).
constexpr std::array<Piece, pieces> fit() {
  constexpr std::size_t m = degree + 1;
  constexpr double pi = 3.14159265358979323846;
  std::array<Piece, pieces> table{};
  for (std::size_t i = 0; i < pieces; ++i) {
    std::array<double, m> values{};
    std::array<double, m> nodes{};
    for (std::size_t k = 0; k < m; ++k) {
      nodes[k] = __builtin_cos(pi * (static_cast<double>(k) + 0.5) / static_cast<double>(m));
      values[k] = root_in_double((static_cast<double>(i) + 0.5 * (nodes[k] + 1.0)) / pieces_per_volt);
    }
    // Chebyshev coefficients c_j = (2/m) sum_k f(x_k) T_j(x_k), c_0 halved.
    std::array<double, m> cheb{};
    for (std::size_t j = 0; j < m; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < m; ++k) {
        sum += values[k] * __builtin_cos(pi * static_cast<double>(j) * (static_cast<double>(k) + 0.5) /
                                         static_cast<double>(m));
      }
      cheb[j] = 2.0 * sum / static_cast<double>(m);
    }
    cheb[0] *= 0.5;
    // sum c_j T_j(x) in monomials, with T_{j+1} = 2x T_j - T_{j-1}.
    std::array<double, m> t_prev{};  // T_{j-1}
    std::array<double, m> t_cur{};   // T_j
    t_prev[0] = 1.0;                 // T_0
    t_cur[1] = 1.0;                  // T_1
    Piece p{};
    p[0] = cheb[0];
    for (std::size_t n = 0; n < m; ++n) p[n] += cheb[1] * t_cur[n];
    for (std::size_t j = 2; j < m; ++j) {
      std::array<double, m> t_next{};
      for (std::size_t n = 0; n < m; ++n) t_next[n] = (n > 0 ? 2.0 * t_cur[n - 1] : 0.0) - t_prev[n];
      for (std::size_t n = 0; n < m; ++n) p[n] += cheb[j] * t_next[n];
      t_prev = t_cur;
      t_cur = t_next;
    }
    table[i] = p;
  }
  return table;
}

inline constexpr std::array<Piece, pieces> table = fit();

}  // namespace conduction_detail

// sqrt(conduction_factor(u)) for a contact voltage 0 <= u <= 10 V, within
// 1e-9 relative before its rounding to float (the test measures it), against
// the two to three roundings of the float formula.
[[nodiscard]] inline float conduction_root(float u) noexcept {
  using namespace conduction_detail;
  const double t = static_cast<double>(u) * pieces_per_volt;
  std::size_t i = static_cast<std::size_t>(t);
  if (i >= pieces) i = pieces - 1;  // u = 10 V is the last piece's end
  const Piece& c = table[i];
  const double x = 2.0 * (t - static_cast<double>(i)) - 1.0;
  // Estrin's scheme: three short chains instead of one of five steps.
  const double x2 = x * x;
  const double low = c[0] + c[1] * x;
  const double mid = c[2] + c[3] * x;
  const double high = c[4] + c[5] * x;
  return static_cast<float>(low + x2 * (mid + x2 * high));
}

}  // namespace fusko::devices
