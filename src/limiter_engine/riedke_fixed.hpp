#pragma once
// riedke schedules known when the program is compiled. A circuit whose
// pattern never changes (the product's limiter) carries its schedules as
// constants; factor_solve_fixed is then the numeric phase written out step by
// step, every index a constant, with the very operations of factor_solve in
// the same order, so that it computes the same bits. A circuit uses it only
// for a SparseLu that `matches` the constants, and falls back to factor_solve
// otherwise.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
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
  // Scatter entries the circuit's Jacobian holds at the same value from one
  // factorisation to the next (linear components): what derives from them
  // alone is taken from the last factorisation while they stay bit for bit.
  // A hint only: the kernel compares them every time.
  std::array<bool, Scatter> stable{};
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

// The positions of `values` a factorisation writes (the scatter destinations
// and the fill, ascending): the kernel works them in local slots, slot k for
// positions[k], where no store to the SparseLu can stand for them, instead of
// reading back every entry it has just stored.
template <const auto& S>
struct Slots {
  static constexpr std::size_t m = S.order.size();
  static constexpr std::size_t count = S.scatter.size() + S.fill.size();
  static constexpr std::array<Index, count> positions = [] {
    std::array<Index, count> p{};
    std::size_t k = 0;
    for (const ScatterEntry& e : S.scatter) p[k++] = e.destination;
    for (const Index f : S.fill) p[k++] = f;
    std::sort(p.begin(), p.end());
    return p;
  }();
  // Slot of (row, column); a position outside the schedule does not compile.
  static consteval std::size_t at(std::size_t row, std::size_t column) {
    const std::size_t position = row * m + column;
    for (std::size_t k = 0; k < count; ++k) {
      if (positions[k] == position) return k;
    }
    throw "riedke::Slots: a position the schedule never writes";
  }
  // Where each slot's first value comes from: the Jacobian position, or
  // `zero` for fill.
  static constexpr Index zero = ~Index{0};
  static constexpr std::array<Index, count> source = [] {
    std::array<Index, count> from{};
    from.fill(zero);
    for (const ScatterEntry& e : S.scatter) {
      from[static_cast<std::size_t>(std::find(positions.begin(), positions.end(), e.destination) - positions.begin())] =
          e.source;
    }
    return from;
  }();
  // The step that first reads slot k (or unknown i of the right-hand side):
  // loaded only then, a value does not hold a register through the steps
  // before.
  static constexpr std::array<std::size_t, count> first_step = [] {
    std::array<std::size_t, count> first{};
    for (std::size_t k = 0; k < count; ++k) first[k] = std::min(positions[k] / m, positions[k] % m);
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t t = S.target_begin[i]; t < S.target_begin[i + 1]; ++t) {
        for (std::size_t c = S.upper_begin[i]; c < S.upper_begin[i + 1]; ++c) {
          const Index position = static_cast<Index>(S.target_rows[t] * m + S.upper_columns[c]);
          const std::size_t k =
              static_cast<std::size_t>(std::find(positions.begin(), positions.end(), position) - positions.begin());
          first[k] = std::min(first[k], i);
        }
      }
    }
    return first;
  }();
  static constexpr std::array<std::size_t, m> first_rhs_step = [] {
    std::array<std::size_t, m> first{};
    for (std::size_t i = 0; i < m; ++i) first[i] = i;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t t = S.target_begin[i]; t < S.target_begin[i + 1]; ++t) {
        first[S.target_rows[t]] = std::min(first[S.target_rows[t]], i);
      }
    }
    return first;
  }();

  // Which values derive from stable inputs (and fill) alone: stable_at[I][k]
  // tells whether slot k's value entering step I does (I = m: at the end).
  static constexpr std::array<std::array<bool, count>, m + 1> stable_at = [] {
    std::array<std::array<bool, count>, m + 1> st{};
    const auto slot = [](std::size_t position) {
      return static_cast<std::size_t>(std::find(positions.begin(), positions.end(), position) - positions.begin());
    };
    for (std::size_t k = 0; k < count; ++k) st[0][k] = source[k] == zero;
    for (std::size_t e = 0; e < S.scatter.size(); ++e) {
      if (S.stable[e]) st[0][slot(S.scatter[e].destination)] = true;
    }
    for (std::size_t i = 0; i < m; ++i) {
      st[i + 1] = st[i];
      const bool pivot = st[i][slot(i * m + i)];
      for (std::size_t t = S.target_begin[i]; t < S.target_begin[i + 1]; ++t) {
        const std::size_t r = S.target_rows[t];
        const bool l = pivot && st[i][slot(r * m + i)];
        for (std::size_t c = S.upper_begin[i]; c < S.upper_begin[i + 1]; ++c) {
          const std::size_t j = S.upper_columns[c];
          const std::size_t target = slot(r * m + j);
          st[i + 1][target] = st[i][target] && st[i][slot(i * m + j)] && l;
        }
      }
    }
    return st;
  }();
  // The step entering which slot k's stable value is kept in the memo (and
  // taken back from it), m where it is not: before its first update that is
  // not stable, or where it is read (row min(r, c)) if it stays stable. Not
  // kept: a stable pivot, whose reciprocal, and a multiplier's input under a
  // stable pivot, whose multiplier is taken from the last factors instead.
  static constexpr std::array<std::size_t, count> memo_step = [] {
    std::array<std::size_t, count> at_step{};
    const auto slot = [](std::size_t position) {
      return static_cast<std::size_t>(std::find(positions.begin(), positions.end(), position) - positions.begin());
    };
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t row = positions[k] / m, column = positions[k] % m;
      const std::size_t read = std::min(row, column);
      at_step[k] = m;
      for (std::size_t i = 0; i < read; ++i) {
        if (stable_at[i][k] && !stable_at[i + 1][k]) {
          at_step[k] = i;
          break;
        }
      }
      if (at_step[k] == m && stable_at[read][k]) {
        const bool kept = row < column || (row > column && !stable_at[read][slot(column * m + column)]);
        if (kept) at_step[k] = read;
      }
    }
    return at_step;
  }();
  static constexpr bool any_stable = std::find(S.stable.begin(), S.stable.end(), true) != S.stable.end();
};

// Loads the slots and right-hand side entries that step I reads first; with
// Recall, the stable slots come from the memo instead (at their memo_step).
// Without it, they are kept there.
template <const auto& S, std::size_t I, bool Recall>
[[gnu::always_inline]] inline void load_for_step(const double* jac, const double* rhs, double* a, double* x,
                                                 double* memo) noexcept {
  using L = Slots<S>;
  unrolled<L::count>([&](auto k) {
    if constexpr (L::first_step[k] == I && !(Recall && L::stable_at[0][k])) {
      a[k] = L::source[k] == L::zero ? 0.0 : jac[L::source[k]];
    }
  });
  unrolled<L::count>([&](auto k) {
    if constexpr (L::memo_step[k] == I) {
      if constexpr (Recall) {
        a[k] = memo[k];
      } else {
        memo[k] = a[k];
      }
    }
  });
  unrolled<L::m>([&](auto i) {
    if constexpr (L::first_rhs_step[i] == I) x[i] = rhs[S.order[i]];
  });
}

// Step I of the elimination on the slots in a, the permuted right-hand side
// in x. Row I of U and the step's multipliers are final here and go to
// `values` at once, so that no register holds them through the later steps.
// With Recall, what derives from the stable inputs alone is the last
// factorisation's: its reciprocals and multipliers are read back and its
// updates skipped, and only the rest is computed. The pivot test only clears
// `passes`: the steps after a failed one compute numbers nobody reads, and
// the one branch after the elimination keeps the division chain free of a
// test per step. A NaN pivot passes on purpose.
template <const auto& S, std::size_t I, bool Recall>
[[gnu::always_inline]] inline void eliminate(double* a, double* x, double* inverse_pivots, double* values,
                                             const double* last_inverse_pivots, bool& passes) noexcept {
  using L = Slots<S>;
  constexpr std::size_t m = S.order.size();
  constexpr std::size_t c0 = S.upper_begin[I], c1 = S.upper_begin[I + 1];
  constexpr bool stable_pivot = L::stable_at[I][L::at(I, I)];
  double q;
  if constexpr (Recall && stable_pivot) {
    q = last_inverse_pivots[I];  // it passed the test then
  } else {
    const double p = a[L::at(I, I)];
    passes &= !(std::abs(p) < pivot_floor);
    q = 1.0 / p;
    values[I * m + I] = p;
  }
  inverse_pivots[I] = q;
  unrolled<c1 - c0>([&](auto c) {
    constexpr std::size_t j = S.upper_columns[c0 + c];
    if constexpr (!(Recall && L::stable_at[I][L::at(I, j)])) values[I * m + j] = a[L::at(I, j)];
  });
  constexpr std::size_t t0 = S.target_begin[I], t1 = S.target_begin[I + 1];
  if constexpr (t0 != t1) {
    const double xi = x[I];
    unrolled<t1 - t0>([&](auto t) {
      constexpr std::size_t r = S.target_rows[t0 + t];
      double l;
      if constexpr (Recall && stable_pivot && L::stable_at[I][L::at(r, I)]) {
        l = values[r * m + I];
      } else {
        l = a[L::at(r, I)] * q;
        values[r * m + I] = l;
      }
      unrolled<c1 - c0>([&](auto c) {
        constexpr std::size_t j = S.upper_columns[c0 + c];
        if constexpr (!(Recall && L::stable_at[I + 1][L::at(r, j)])) a[L::at(r, j)] -= a[L::at(I, j)] * l;
      });
      x[r] -= l * xi;
    });
  }
}

// Row I from the bottom of the back substitution; `value(i, j)` reads U(i, j).
template <const auto& S, std::size_t I, class Value>
[[gnu::always_inline]] inline void back_substitute(const Value& value, const double* inverse_pivots,
                                                   double* x) noexcept {
  constexpr std::size_t m = S.order.size();
  constexpr std::size_t i = m - 1 - I;
  double s = x[i];
  constexpr std::size_t c0 = S.upper_begin[i], c1 = S.upper_begin[i + 1];
  unrolled<c1 - c0>([&](auto c) {
    constexpr std::size_t j = S.upper_columns[c0 + c];
    s -= value(std::integral_constant<std::size_t, i>{}, std::integral_constant<std::size_t, j>{}) * x[j];
  });
  x[i] = s * inverse_pivots[i];
}

// The floating-point mode bits that can change a result: flush to zero,
// denormals are zero, rounding.
[[nodiscard]] inline std::uint32_t rounding_mode() noexcept { return _mm_getcsr() & 0xE040u; }

}  // namespace fixed_detail

// factor_solve for a SparseLu that matches S (the caller makes sure), with
// the same contract and the same results. Each Jacobian and right-hand side
// entry is loaded at the step that first reads it, the factors are worked in
// local slots and stored when final, and the reciprocals and the solution
// reach the SparseLu and rhs once the pivots have passed. When the stable
// inputs and the floating-point mode are those of the last successful
// factorisation, bit for bit, what derives from them alone is taken from it:
// the same operations on the same numbers gave those bits.
template <const auto& S>
bool factor_solve_fixed(SparseLu& lu, std::span<const double> jacobian, std::span<double> rhs,
                        std::span<double> scratch) noexcept {
  using namespace fixed_detail;
  constexpr std::size_t m = S.order.size();
  FUSKO_REQUIRE(jacobian.size() == S.pattern_order * S.pattern_order,
                "riedke::factor_solve_fixed: Jacobian must hold N*N entries of the analysed pattern");
  FUSKO_REQUIRE(rhs.size() >= m && scratch.size() >= m,
                "riedke::factor_solve_fixed: right-hand side or scratch shorter than the system");
  using L = Slots<S>;
  const double* const jac = jacobian.data();
  double* const out = rhs.data();
  const std::uint32_t mode = rounding_mode();
  const auto factor_solve_with = [&]<bool Recall>() noexcept {
    double* const values = lu.values_.data();
    double* const memo = lu.memo_slots_.data();
    const double* const last_inverse_pivots = lu.inverse_pivots_.data();
    double a[L::count + 1];  // + 1: no arrays of length 0
    double x[m + 1];
    double inverse_pivots[m + 1];
    lu.factored_ = false;
    lu.memo_valid_ = false;
    bool passes = true;
    unrolled<m>([&](auto i) {
      load_for_step<S, decltype(i)::value, Recall>(jac, out, a, x, memo);
      eliminate<S, decltype(i)::value, Recall>(a, x, inverse_pivots, values, last_inverse_pivots, passes);
    });
    if (!passes) return false;
    const auto factor = [&](auto i, auto j) { return values[decltype(i)::value * m + decltype(j)::value]; };
    unrolled<m>([&](auto i) { back_substitute<S, decltype(i)::value>(factor, inverse_pivots, x); });
    std::copy_n(inverse_pivots, m, lu.inverse_pivots_.data());
    unrolled<m>([&](auto i) { out[S.order[i]] = x[i]; });
    if constexpr (!Recall) {
      unrolled<S.scatter.size()>([&](auto e) {
        if constexpr (S.stable[e]) lu.memo_inputs_[e] = jac[S.scatter[e].source];
      });
    }
    lu.memo_mode_ = mode;
    lu.memo_valid_ = L::any_stable;
    lu.factored_ = true;
    return true;
  };
  if constexpr (L::any_stable) {
    std::uint64_t differ = lu.memo_valid_ && lu.memo_mode_ == mode ? 0 : 1;
    const double* const memo_inputs = lu.memo_inputs_.data();
    unrolled<S.scatter.size()>([&](auto e) {
      if constexpr (S.stable[e]) {
        differ |= std::bit_cast<std::uint64_t>(jac[S.scatter[e].source]) ^ std::bit_cast<std::uint64_t>(memo_inputs[e]);
      }
    });
    if (differ == 0) return factor_solve_with.template operator()<true>();
  }
  return factor_solve_with.template operator()<false>();
}

// solve for a SparseLu that matches S, with the same contract and results.
template <const auto& S>
void solve_fixed(const SparseLu& lu, std::span<double> rhs, std::span<double> scratch) noexcept {
  using namespace fixed_detail;
  constexpr std::size_t m = S.order.size();
  FUSKO_REQUIRE(lu.factored_ || m == 0, "riedke::solve_fixed: no factors of a successful factor_solve to solve with");
  FUSKO_REQUIRE(rhs.size() >= m && scratch.size() >= m,
                "riedke::solve_fixed: right-hand side or scratch shorter than the system");
  const double* const values = lu.values_.data();
  const double* const inverse_pivots = lu.inverse_pivots_.data();
  double* const out = rhs.data();
  // The solution in locals: a store to it cannot then stand for a store to
  // the factors, which stay in place for the loads.
  double x[m + 1];
  unrolled<m>([&](auto i) { x[i] = out[S.order[i]]; });
  unrolled<m>([&](auto i) {
    constexpr std::size_t t0 = S.target_begin[i], t1 = S.target_begin[i + 1];
    const double xi = x[i];
    unrolled<t1 - t0>([&](auto t) {
      constexpr std::size_t r = S.target_rows[t0 + t];
      x[r] -= values[r * m + i] * xi;
    });
  });
  const auto factor = [&](auto i, auto j) { return values[decltype(i)::value * m + decltype(j)::value]; };
  unrolled<m>([&](auto i) { back_substitute<S, decltype(i)::value>(factor, inverse_pivots, x); });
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
