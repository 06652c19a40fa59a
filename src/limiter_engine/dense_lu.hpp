#pragma once
// Dense fallback of the limiter engine's Newton iteration: Gaussian elimination
// with partial pivoting on a gathered m*m system, in storage the engine owns.
#include <cstddef>
#include <span>

namespace fusko::limiter {

// Solves the row-major m*m system a·s = rhs in place: a is overwritten, rhs
// (first m entries) becomes s. The pivot of each column is the entry of the
// largest magnitude on or below the diagonal, the first such row on ties;
// rows are exchanged together with their right-hand side entries. Returns
// false, with a and rhs in an unspecified state, when that largest magnitude
// is below 1e-300 or no entry of the column is a number. Aborts when a holds
// fewer than m*m or rhs fewer than m entries.
[[nodiscard]] bool dense_solve(std::span<double> a, std::span<double> rhs, std::size_t m) noexcept;

}  // namespace fusko::limiter
