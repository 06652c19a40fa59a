#pragma once
// riedke: sparse direct LU for the limiter engine's Jacobians. A one-time
// analysis of the non-zero pattern fixes the pivot order and an elimination
// schedule; the numeric factorisation and solve then follow that schedule on
// every Newton iteration without searching, testing for zeros or allocating.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fusko::riedke {

// Positions and unknown numbers inside a schedule. 32 bits keep the index
// lists compact; the analysis refuses systems whose N*N would not fit.
using Index = std::uint32_t;

// Smallest pivot magnitude the numeric factorisation accepts: it rejects exact
// zeros and denormal-range pivots, nothing that is merely small.
inline constexpr double pivot_floor = 1e-300;

// One copy from the caller's N*N Jacobian into the factor storage.
struct ScatterEntry {
  Index destination;  // i*m + j in `values`, internal numbering
  Index source;       // position in the caller's Jacobian, global numbering
};

// Elimination of one pivot: every target row r (all > pivot, ascending) gets
// its multiplier l = a(r, pivot) / a(pivot, pivot) and the update
// a(r, j) -= l * a(pivot, j) for every j in `columns`, which is upper(pivot)
// and shared by all targets of the step.
struct EliminationStep {
  Index pivot;
  std::span<const Index> rows;
  std::span<const Index> columns;
};

// Fixed elimination schedule of one square (sub-)system together with its
// dense m*m factor storage. Built by `analyse`, reused for the life of the
// engine that owns it; only `factor_solve` changes it (its values).
class SparseLu {
 public:
  SparseLu() = default;  // the empty system: m = 0, N = 0

  // m, the number of unknowns of the sub-system.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  // N, the order of the pattern (and Jacobian) the schedule was made for.
  [[nodiscard]] std::size_t pattern_order() const noexcept { return pattern_order_; }
  // order[i] = block-local unknown eliminated i-th (internal number i).
  [[nodiscard]] std::span<const Index> order() const noexcept { return order_; }
  // Internal columns j > i where row i of U may be non-zero, ascending.
  [[nodiscard]] std::span<const Index> upper(std::size_t i) const noexcept;
  // Step i of the elimination (pivot i); present for every i < m.
  [[nodiscard]] EliminationStep step(std::size_t i) const noexcept;
  // m*m row-major in internal numbering: after a successful factor_solve, L
  // strictly below the diagonal (unit diagonal implied) and U on and above.
  [[nodiscard]] std::span<const double> values() const noexcept { return values_; }
  // Input positions, row by row in internal numbering; every diagonal is here.
  [[nodiscard]] std::span<const ScatterEntry> scatter() const noexcept { return scatter_; }
  // Fill-in positions in `values`, zeroed before every factorisation.
  [[nodiscard]] std::span<const Index> fill() const noexcept { return fill_; }
  // Number of multiply-subtract updates one factorisation performs.
  [[nodiscard]] std::size_t update_count() const noexcept;

 private:
  friend SparseLu analyse(std::size_t, std::span<const std::uint8_t>, std::span<const std::size_t>);
  friend bool factor_solve(SparseLu&, std::span<const double>, std::span<double>, std::span<double>) noexcept;
  friend void solve(const SparseLu&, std::span<double>, std::span<double>) noexcept;
  template <const auto& S>
  friend bool factor_solve_fixed(SparseLu&, std::span<const double>, std::span<double>, std::span<double>) noexcept;
  template <const auto& S>
  friend void solve_fixed(const SparseLu&, std::span<double>, std::span<double>) noexcept;

  std::vector<Index> order_;
  // Steps as flat lists: step i targets rows target_rows_[target_begin_[i] ..
  // target_begin_[i+1]) and updates the columns of upper(i).
  std::vector<Index> target_begin_{0};
  std::vector<Index> target_rows_;
  // upper(i) = upper_columns_[upper_begin_[i] .. upper_begin_[i+1]).
  std::vector<Index> upper_begin_{0};
  std::vector<Index> upper_columns_;
  std::vector<double> values_;
  // 1 / U(i, i) of the last factorisation, for the back substitutions.
  std::vector<double> inverse_pivots_;
  std::vector<ScatterEntry> scatter_;
  std::vector<Index> fill_;
  std::size_t size_ = 0;
  std::size_t pattern_order_ = 0;
  bool factored_ = false;  // values_ hold the factors of a successful factor_solve
  // For factor_solve_fixed: the stable inputs of its last successful
  // factorisation, the factors' slots derived from them alone, and the
  // floating-point mode they were computed in.
  std::vector<double> memo_inputs_;
  std::vector<double> memo_slots_;
  std::uint32_t memo_mode_ = 0;
  bool memo_valid_ = false;
};

// Analyses the sub-system of the given unknowns (block-local k is global
// selection[k]) of an N*N row-major pattern (non-zero byte = may be non-zero):
// minimum-degree order on the symmetrised pattern, symbolic fill, schedule.
// Aborts on a pattern that is not N*N long, on a selection number >= N and on
// a number selected twice. Slow (O(m^3)) and allocating: construction only.
[[nodiscard]] SparseLu analyse(std::size_t n, std::span<const std::uint8_t> pattern,
                               std::span<const std::size_t> selection);

// The whole system: analyse with the selection 0 .. N-1.
[[nodiscard]] SparseLu analyse_whole(std::size_t n, std::span<const std::uint8_t> pattern);

// Factors the sub-system taken from the N*N Jacobian and solves for rhs
// (block-local numbering, first m entries; overwritten by the solution).
// Returns false, with rhs untouched, when a pivot's magnitude is below
// pivot_floor; the factors are then unusable until the next success. A NaN
// pivot is not caught here: it reaches the solution. Aborts when the
// Jacobian is not N*N long or rhs or scratch hold fewer than m entries.
[[nodiscard]] bool factor_solve(SparseLu& lu, std::span<const double> jacobian, std::span<double> rhs,
                                std::span<double> scratch) noexcept;

// What the numeric phase of a schedule is run by: factor_solve, or a
// factor_solve_fixed (riedke_fixed.hpp) for a schedule known in advance.
using FactorSolve = bool (*)(SparseLu&, std::span<const double>, std::span<double>, std::span<double>) noexcept;

// Solves another right-hand side with the factors of the last successful
// factor_solve (chord iterations). Aborts when there are no such factors or
// rhs or scratch hold fewer than m entries.
void solve(const SparseLu& lu, std::span<double> rhs, std::span<double> scratch) noexcept;

// What a chord solve is run by: solve, or a solve_fixed (riedke_fixed.hpp).
using Solve = void (*)(const SparseLu&, std::span<double>, std::span<double>) noexcept;

}  // namespace fusko::riedke
