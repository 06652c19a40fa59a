#pragma once
// riedke schedules known when the program is compiled. A circuit whose
// pattern never changes (the product's limiter) carries its schedules as
// constants; factor_solve_fixed is then the numeric phase written out step by
// step, every index a constant, with the very operations of factor_solve in
// the same order, so that it computes the same bits. A circuit uses it only
// for a SparseLu that `matches` the constants, and falls back to factor_solve
// otherwise.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

#include "limiter_engine/riedke.hpp"
#include "util/require.hpp"

namespace fusko::riedke {

// The lists of a SparseLu (see there) as arrays.
template <std::size_t M, std::size_t Scatter, std::size_t Fill, std::size_t Targets, std::size_t Uppers>
struct FixedSchedule {
  std::size_t pattern_order;
  std::array<Index, M> order;
  std::array<ScatterEntry, Scatter> scatter;
  std::array<Index, Fill> fill;
  std::array<Index, M + 1> target_begin;
  std::array<Index, Targets> target_rows;
  std::array<Index, M + 1> upper_begin;
  std::array<Index, Uppers> upper_columns;
};

// The schedule `lu` follows is exactly `s`.
template <class S>
[[nodiscard]] bool matches(const SparseLu& lu, const S& s) noexcept {
  if (lu.size() != s.order.size() || lu.pattern_order() != s.pattern_order) return false;
  const auto same = [](auto a, const auto& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  };
  if (!same(lu.order(), s.order) || !same(lu.fill(), s.fill)) return false;
  const std::span<const ScatterEntry> scatter = lu.scatter();
  if (scatter.size() != s.scatter.size()) return false;
  for (std::size_t k = 0; k < scatter.size(); ++k) {
    if (scatter[k].destination != s.scatter[k].destination || scatter[k].source != s.scatter[k].source) return false;
  }
  for (std::size_t i = 0; i < lu.size(); ++i) {
    const EliminationStep step = lu.step(i);
    const std::size_t t0 = s.target_begin[i], t1 = s.target_begin[i + 1];
    const std::size_t c0 = s.upper_begin[i], c1 = s.upper_begin[i + 1];
    if (!same(step.rows, std::span<const Index>(s.target_rows).subspan(t0, t1 - t0))) return false;
    if (!same(step.columns, std::span<const Index>(s.upper_columns).subspan(c0, c1 - c0))) return false;
  }
  return true;
}

namespace fixed_detail {

template <std::size_t N, class F>
[[gnu::always_inline]] inline void unrolled(F&& f) noexcept {
  [&]<std::size_t... K>(std::index_sequence<K...>) { (f(std::integral_constant<std::size_t, K>{}), ...); }(
      std::make_index_sequence<N>{});
}

// Step I of the elimination; false when its pivot is below the floor.
template <const auto& S, std::size_t I>
[[gnu::always_inline]] inline bool eliminate(double* __restrict values, double* __restrict x,
                                             double* __restrict inverse_pivots) noexcept {
  constexpr std::size_t m = S.order.size();
  const double* const pivot_row = values + I * m;
  const double p = pivot_row[I];
  if (std::abs(p) < pivot_floor) return false;  // a NaN pivot passes on purpose
  const double q = 1.0 / p;
  inverse_pivots[I] = q;
  constexpr std::size_t t0 = S.target_begin[I], t1 = S.target_begin[I + 1];
  if constexpr (t0 != t1) {
    const double xi = x[I];
    constexpr std::size_t c0 = S.upper_begin[I], c1 = S.upper_begin[I + 1];
    unrolled<t1 - t0>([&](auto t) {
      constexpr std::size_t r = S.target_rows[t0 + t];
      double* const row = values + r * m;
      const double l = row[I] * q;
      row[I] = l;
      unrolled<c1 - c0>([&](auto c) {
        constexpr std::size_t j = S.upper_columns[c0 + c];
        row[j] -= pivot_row[j] * l;
      });
      x[r] -= l * xi;
    });
  }
  return true;
}

template <const auto& S, std::size_t I>
[[gnu::always_inline]] inline void back_substitute(const double* __restrict values,
                                                   const double* __restrict inverse_pivots,
                                                   double* __restrict x) noexcept {
  constexpr std::size_t m = S.order.size();
  constexpr std::size_t i = m - 1 - I;
  const double* const row = values + i * m;
  double s = x[i];
  constexpr std::size_t c0 = S.upper_begin[i], c1 = S.upper_begin[i + 1];
  unrolled<c1 - c0>([&](auto c) {
    constexpr std::size_t j = S.upper_columns[c0 + c];
    s -= row[j] * x[j];
  });
  x[i] = s * inverse_pivots[i];
}

}  // namespace fixed_detail

// factor_solve for a SparseLu that matches S (the caller makes sure), with
// the same contract and the same results.
template <const auto& S>
bool factor_solve_fixed(SparseLu& lu, std::span<const double> jacobian, std::span<double> rhs,
                        std::span<double> scratch) noexcept {
  using namespace fixed_detail;
  constexpr std::size_t m = S.order.size();
  FUSKO_REQUIRE(jacobian.size() == S.pattern_order * S.pattern_order,
                "riedke::factor_solve_fixed: Jacobian must hold N*N entries of the analysed pattern");
  FUSKO_REQUIRE(rhs.size() >= m && scratch.size() >= m,
                "riedke::factor_solve_fixed: right-hand side or scratch shorter than the system");
  // Four separate arrays: with no aliasing among them the factors can stay in
  // registers between the steps.
  double* __restrict const values = lu.values_.data();
  const double* __restrict const jac = jacobian.data();
  double* __restrict const out = rhs.data();
  unrolled<S.scatter.size()>([&](auto k) { values[S.scatter[k].destination] = jac[S.scatter[k].source]; });
  unrolled<S.fill.size()>([&](auto k) { values[S.fill[k]] = 0.0; });
  double* __restrict const x = scratch.data();
  unrolled<m>([&](auto i) { x[i] = out[S.order[i]]; });
  double* __restrict const inverse_pivots = lu.inverse_pivots_.data();
  lu.factored_ = false;
  const bool factored = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (eliminate<S, I>(values, x, inverse_pivots) && ...);
  }(std::make_index_sequence<m>{});
  if (!factored) return false;
  unrolled<m>([&](auto i) { back_substitute<S, decltype(i)::value>(values, inverse_pivots, x); });
  unrolled<m>([&](auto i) { out[S.order[i]] = x[i]; });
  lu.factored_ = true;
  return true;
}

// solve for a SparseLu that matches S, with the same contract and results.
template <const auto& S>
void solve_fixed(const SparseLu& lu, std::span<double> rhs, std::span<double> scratch) noexcept {
  using namespace fixed_detail;
  constexpr std::size_t m = S.order.size();
  FUSKO_REQUIRE(lu.factored_ || m == 0, "riedke::solve_fixed: no factors of a successful factor_solve to solve with");
  FUSKO_REQUIRE(rhs.size() >= m && scratch.size() >= m,
                "riedke::solve_fixed: right-hand side or scratch shorter than the system");
  const double* __restrict const values = lu.values_.data();
  const double* __restrict const inverse_pivots = lu.inverse_pivots_.data();
  double* __restrict const out = rhs.data();
  double* __restrict const x = scratch.data();
  unrolled<m>([&](auto i) { x[i] = out[S.order[i]]; });
  unrolled<m>([&](auto i) {
    constexpr std::size_t t0 = S.target_begin[i], t1 = S.target_begin[i + 1];
    const double xi = x[i];
    unrolled<t1 - t0>([&](auto t) {
      constexpr std::size_t r = S.target_rows[t0 + t];
      x[r] -= values[r * m + i] * xi;
    });
  });
  unrolled<m>([&](auto i) { back_substitute<S, decltype(i)::value>(values, inverse_pivots, x); });
  unrolled<m>([&](auto i) { out[S.order[i]] = x[i]; });
}

// A fixed schedule's test and kernels, for a table of them.
struct FixedKernel {
  bool (*matches)(const SparseLu&) noexcept;
  FactorSolve factor;
  Solve solve;
};
template <const auto& S>
inline constexpr FixedKernel fixed_kernel{[](const SparseLu& lu) noexcept { return matches(lu, S); },
                                          &factor_solve_fixed<S>, &solve_fixed<S>};

// The kernels of the first schedule in `kernels` that lu follows, otherwise
// factor_solve and solve.
struct ChosenKernels {
  FactorSolve factor;
  Solve solve;
};
[[nodiscard]] inline ChosenKernels choose_kernels(const SparseLu& lu, std::span<const FixedKernel> kernels) noexcept {
  for (const FixedKernel& k : kernels) {
    if (k.matches(lu)) return {k.factor, k.solve};
  }
  return {factor_solve, solve};
}
[[nodiscard]] inline FactorSolve choose_factor(const SparseLu& lu, std::span<const FixedKernel> kernels) noexcept {
  return choose_kernels(lu, kernels).factor;
}

}  // namespace fusko::riedke
