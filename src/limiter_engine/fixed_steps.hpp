#pragma once
// The pieces of a Newton iteration on an own set known at compile time
// (fixed_sets.hpp): the same arithmetic as the general pieces of newton.cpp,
// in the same order per unknown, with every position a constant. Part of
// limiter_engine.hpp; include that header.
#include <cstddef>
#include <span>

#include "limiter_engine/engine_state.hpp"
#include "limiter_engine/fixed_sets.hpp"
#include "limiter_engine/step_rules.hpp"
#include "util/lanes.hpp"

namespace fusko::limiter {

template <const FixedSet& S>
void EngineState::start_fixed_call(std::span<const std::size_t> set) noexcept {
  call_set = set;
  double* const steps = last_step.data();
  double* const limits = step_limit.data();
  for_each_index<S.size>([&](auto i) {
    steps[S.at[i]] = 0.0;
    limits[S.at[i]] = max_step_limit;
  });
}

template <const FixedSet& S>
EngineState::LinearSolve EngineState::solve_fixed(std::span<const std::size_t> set) noexcept {
  double* const r = step_.data();
  const double* const residual = f.data();
  for_each_index<S.size>([&](auto i) { r[i] = -residual[S.at[i]]; });
  LinearSolve result;
  riedke::SparseLu* const lu = call_solver_.lu;
  if (lu == nullptr) {
    result.solved = solve_dense(set);
    return result;
  }
  if ((*call_solver_.factor)(*lu, jac, step_, lu_scratch_) && util::lanes::all_finite_fixed<S.size>(r)) [[likely]] {
    // Known at compile time for a set that is not the whole one.
    result.whole = S.size == S.unknowns && call_solver_.whole;
    ++(result.whole ? counters.whole_solves : counters.block_solves);
    result.solved = true;
    return result;
  }
  return sparse_failed(set);
}

template <const FixedSet& S>
EngineState::StepSummary EngineState::apply_fixed_step() noexcept {
  StepSummary summary;
  const double* const r = step_.data();
  static constexpr auto relative_at = fixed_positions<S, true>;
  static constexpr auto absolute_at = fixed_positions<S, false>;
  for_each_index<relative_at.size()>([&](auto p) { relative_step(S.at[relative_at[p]], r[relative_at[p]], summary); });
  for_each_index<absolute_at.size()>([&](auto p) { absolute_step(S.at[absolute_at[p]], r[absolute_at[p]], summary); });
  return summary;
}

template <const FixedSet& S>
bool EngineState::chord_confirms_fixed() noexcept {
  double* const r = step_.data();
  const double* const residual = f.data();
  const double* const xs = x.data();
  for_each_index<S.size>([&](auto i) { r[i] = -residual[S.at[i]]; });
  whole_solve(*whole_lu, step_, lu_scratch_);
  // Every measure is looked at, so there is no early way out to take; a
  // correction that is not a number confirms nothing.
  bool confirmed = true;
  for_each_index<S.size>([&](auto i) {
    const double measure = step_rules::measure(r[i], xs[S.at[i]], S.relative[i]);
    confirmed = confirmed & (measure < convergence_tolerance);
  });
  return confirmed;
}

}  // namespace fusko::limiter
