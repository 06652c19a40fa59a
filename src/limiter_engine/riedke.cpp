// Numeric phase: factorisation with fused forward substitution, and the solve
// with stored factors. Both run per Newton iteration on the audio thread, so
// every loop walks a precomputed index list and nothing is allocated.
#include "limiter_engine/riedke.hpp"

#include <cmath>

#include "util/require.hpp"

namespace fusko::riedke {

namespace {

// Back substitution with U (diagonal and above) in internal numbering; the
// pivots' reciprocals stand in for the divisions, which would otherwise be in
// series along the whole substitution.
inline void back_substitute(const double* values, const double* inverse_pivots, const Index* upper_begin,
                            const Index* upper_columns, std::size_t m, double* x) noexcept {
  for (std::size_t i = m; i-- > 0;) {
    const double* const row = values + i * m;
    double s = x[i];
    for (Index c = upper_begin[i], end = upper_begin[i + 1]; c < end; ++c) {
      const Index j = upper_columns[c];
      s -= row[j] * x[j];
    }
    x[i] = s * inverse_pivots[i];
  }
}

// Eliminates column i from each target row with multiplier row[i]·q, row
// updates in the upper columns' order, then the right-hand side. K is the
// number of upper columns when it is known at compile time, or −1.
template <int K>
inline void eliminate_targets(double* values, double* x, std::size_t m, std::size_t i, double q, const Index* rows,
                              Index targets, const Index* columns, Index count) noexcept {
  const double* const pivot_row = values + i * m;
  const double xi = x[i];
  for (Index t = 0; t < targets; ++t) {
    const Index r = rows[t];
    double* const row = values + std::size_t{r} * m;
    const double l = row[i] * q;
    row[i] = l;
    if constexpr (K >= 0) {
#pragma GCC unroll 4
      for (int c = 0; c < K; ++c) row[columns[c]] -= pivot_row[columns[c]] * l;
    } else {
      for (Index c = 0; c < count; ++c) row[columns[c]] -= pivot_row[columns[c]] * l;
    }
    x[r] -= l * xi;
  }
}

}  // namespace

std::span<const Index> SparseLu::upper(std::size_t i) const noexcept {
  FUSKO_REQUIRE(i < size_, "riedke::SparseLu::upper: row outside the system");
  return std::span<const Index>(upper_columns_).subspan(upper_begin_[i], upper_begin_[i + 1] - upper_begin_[i]);
}

EliminationStep SparseLu::step(std::size_t i) const noexcept {
  FUSKO_REQUIRE(i < size_, "riedke::SparseLu::step: pivot outside the system");
  const auto rows =
      std::span<const Index>(target_rows_).subspan(target_begin_[i], target_begin_[i + 1] - target_begin_[i]);
  return EliminationStep{static_cast<Index>(i), rows, upper(i)};
}

std::size_t SparseLu::update_count() const noexcept {
  std::size_t updates = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    updates += std::size_t{target_begin_[i + 1] - target_begin_[i]} * (upper_begin_[i + 1] - upper_begin_[i]);
  }
  return updates;
}

bool factor_solve(SparseLu& lu, std::span<const double> jacobian, std::span<double> rhs,
                  std::span<double> scratch) noexcept {
  const std::size_t m = lu.size_;
  FUSKO_REQUIRE(jacobian.size() == lu.pattern_order_ * lu.pattern_order_,
                "riedke::factor_solve: Jacobian must hold N*N entries of the analysed pattern");
  FUSKO_REQUIRE(rhs.size() >= m, "riedke::factor_solve: right-hand side shorter than the system");
  FUSKO_REQUIRE(scratch.size() >= m, "riedke::factor_solve: scratch shorter than the system");

  double* const values = lu.values_.data();
  const double* const jac = jacobian.data();
  for (const ScatterEntry& e : lu.scatter_) values[e.destination] = jac[e.source];
  // Fill positions still hold the previous factorisation's values.
  for (const Index p : lu.fill_) values[p] = 0.0;

  // The solution is built in scratch so that a failure leaves rhs as it was.
  double* const x = scratch.data();
  const Index* const order = lu.order_.data();
  for (std::size_t i = 0; i < m; ++i) x[i] = rhs[order[i]];

  lu.factored_ = false;
  lu.memo_valid_ = false;  // the compiled kernels' memo goes with the factors overwritten here
  const Index* const target_begin = lu.target_begin_.data();
  const Index* const target_rows = lu.target_rows_.data();
  const Index* const upper_begin = lu.upper_begin_.data();
  const Index* const upper_columns = lu.upper_columns_.data();
  double* const inverse_pivots = lu.inverse_pivots_.data();
  for (std::size_t i = 0; i < m; ++i) {
    const double* const pivot_row = values + i * m;
    const double p = pivot_row[i];
    if (std::abs(p) < pivot_floor) return false;  // a NaN pivot passes on purpose
    const double q = 1.0 / p;
    inverse_pivots[i] = q;
    const Index t_end = target_begin[i + 1];
    Index t = target_begin[i];
    if (t == t_end) continue;
    const Index c_begin = upper_begin[i];
    const Index count = upper_begin[i + 1] - c_begin;
    const Index* const columns = upper_columns + c_begin;
    // The few upper columns of a pivot, written out for the common counts:
    // the same updates in the same order, without a loop per target row.
    switch (count) {
      case 0: eliminate_targets<0>(values, x, m, i, q, target_rows + t, t_end - t, columns, count); break;
      case 1: eliminate_targets<1>(values, x, m, i, q, target_rows + t, t_end - t, columns, count); break;
      case 2: eliminate_targets<2>(values, x, m, i, q, target_rows + t, t_end - t, columns, count); break;
      case 3: eliminate_targets<3>(values, x, m, i, q, target_rows + t, t_end - t, columns, count); break;
      case 4: eliminate_targets<4>(values, x, m, i, q, target_rows + t, t_end - t, columns, count); break;
      default: eliminate_targets<-1>(values, x, m, i, q, target_rows + t, t_end - t, columns, count); break;
    }
  }

  back_substitute(values, inverse_pivots, upper_begin, upper_columns, m, x);
  for (std::size_t i = 0; i < m; ++i) rhs[order[i]] = x[i];
  lu.factored_ = true;
  return true;
}

void solve(const SparseLu& lu, std::span<double> rhs, std::span<double> scratch) noexcept {
  const std::size_t m = lu.size_;
  FUSKO_REQUIRE(lu.factored_ || m == 0, "riedke::solve: no factors of a successful factor_solve to solve with");
  FUSKO_REQUIRE(rhs.size() >= m, "riedke::solve: right-hand side shorter than the system");
  FUSKO_REQUIRE(scratch.size() >= m, "riedke::solve: scratch shorter than the system");

  const double* const values = lu.values_.data();
  double* const x = scratch.data();
  const Index* const order = lu.order_.data();
  for (std::size_t i = 0; i < m; ++i) x[i] = rhs[order[i]];

  const Index* const target_begin = lu.target_begin_.data();
  const Index* const target_rows = lu.target_rows_.data();
  for (std::size_t i = 0; i < m; ++i) {
    const double xi = x[i];
    for (Index t = target_begin[i], t_end = target_begin[i + 1]; t < t_end; ++t) {
      const Index r = target_rows[t];
      x[r] -= values[std::size_t{r} * m + i] * xi;
    }
  }

  back_substitute(values, lu.inverse_pivots_.data(), lu.upper_begin_.data(), lu.upper_columns_.data(), m, x);
  for (std::size_t i = 0; i < m; ++i) rhs[order[i]] = x[i];
}

}  // namespace fusko::riedke
