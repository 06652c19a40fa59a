// The circuit-independent pieces of one Newton iteration: the choice of linear
// solver, the sparse solve with its dense fallback, the per-unknown step
// limits, and the chord check's measure. They run once per iteration on the
// audio thread and use only storage made at construction.
#include <algorithm>
#include <cmath>

#include "limiter_engine/dense_lu.hpp"
#include "limiter_engine/engine_state.hpp"
#include "util/lanes.hpp"
#include "limiter_engine/step_rules.hpp"
#include "util/require.hpp"

namespace fusko::limiter {

const EngineState::SetSplit* EngineState::own_split(std::span<const std::size_t> set) const noexcept {
  for (const SetSplit& split : splits_) {
    if (split.source == set.data() && split.size == set.size()) return &split;
  }
  return nullptr;
}

void EngineState::adopt_fixed_set(std::size_t index, const FixedSet& s) noexcept {
  if (s.unknowns != unknowns || s.size > max_fixed_unknowns) return;
  for (SetSplit& split : splits_) {
    if (split.fixed != no_fixed_set || split.size != s.size) continue;
    bool same = true;
    for (std::size_t i = 0; i < s.size && same; ++i) {
      same = split.source[i] == s.at[i] && relative[s.at[i]] == s.relative[i];
    }
    if (same) split.fixed = index;
  }
}

void EngineState::start_call(std::span<const std::size_t> set, bool checked) noexcept {
  call_set = set;
  if (!checked) {
    const bool whole_length = set.size() == unknowns;
    for (std::size_t i = 0; i < set.size(); ++i) {
      const std::size_t k = set[i];
      FUSKO_REQUIRE(k < unknowns, "LimiterEngine::newton: solve set names an unknown >= N");
      FUSKO_REQUIRE(!whole_length || k == i, "LimiterEngine::newton: a solve set of all unknowns must be ascending");
    }
  }
  double* const steps = last_step.data();
  double* const limits = step_limit.data();
  for (const std::size_t k : set) {
    steps[k] = 0.0;
    limits[k] = max_step_limit;
  }
}

std::uint32_t EngineState::take_cap(bool dc) noexcept {
  if (dc) return default_cap;
  if (cap_override) {
    const std::uint32_t cap = *cap_override;
    cap_override.reset();
    return cap;
  }
  return config.newton_cap.value_or(default_cap);
}

bool EngineState::spend_budget() noexcept {
  if (budget == 0) return false;
  if (budget != unlimited_budget) --budget;
  return true;
}

void EngineState::choose_solver(bool dc, std::span<const std::size_t> set, bool own) noexcept {
  call_solver_ = CallSolver{};
  if (set.size() == unknowns && whole_lu) {
    call_solver_ = CallSolver{&*whole_lu, &whole_factor, true};
  } else if (!dc) {
    for (Block& block : blocks) {
      const bool same_storage = own && block.source == set.data() && block.selection.size() == set.size();
      if (same_storage || std::equal(block.selection.begin(), block.selection.end(), set.begin(), set.end())) {
        call_solver_ = CallSolver{&block.lu, &block.factor, false};
        break;
      }
    }
  }
}

void EngineState::choose_own_solver(std::span<const std::size_t> set, const SetSplit& split) noexcept {
  if (set.size() == unknowns && whole_lu) {
    call_solver_ = CallSolver{&*whole_lu, &whole_factor, true};
    return;
  }
  // A block schedule is taken again only while it is still the set's own.
  const std::size_t b = split.solver_block;
  if (b < blocks.size() && split.solver_block_count == blocks.size() && blocks[b].source == set.data() &&
      blocks[b].selection.size() == set.size()) [[likely]] {
    call_solver_ = CallSolver{&blocks[b].lu, &blocks[b].factor, false};
    return;
  }
  choose_solver(false, set, true);
  split.solver_block = no_block;
  split.solver_block_count = blocks.size();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (call_solver_.lu == &blocks[i].lu && blocks[i].source == set.data()) split.solver_block = i;
  }
}

EngineState::LinearSolve EngineState::solve_linear(std::span<const std::size_t> set) noexcept {
  const std::size_t m = set.size();
  double* const r = step_.data();
  LinearSolve result;
  riedke::SparseLu* const lu = call_solver_.lu;
  result.whole = call_solver_.whole;

  for (std::size_t i = 0; i < m; ++i) r[i] = -f[set[i]];
  if (lu != nullptr) {
    if ((*call_solver_.factor)(*lu, jac, step_, lu_scratch_) && util::lanes::all_finite(r, m)) {
      ++(result.whole ? counters.whole_solves : counters.block_solves);
      result.solved = true;
      return result;
    }
    return sparse_failed(set);
  }
  result.solved = solve_dense(set);
  return result;
}

EngineState::LinearSolve EngineState::sparse_failed(std::span<const std::size_t> set) noexcept {
  // A successful factorisation with a non-finite solution has overwritten
  // the right-hand side, so it is gathered again for the dense solver.
  ++counters.sparse_fallbacks;
  double* const r = step_.data();
  for (std::size_t i = 0; i < set.size(); ++i) r[i] = -f[set[i]];
  LinearSolve result;
  result.fell_back = true;
  result.solved = solve_dense(set);
  return result;
}

bool EngineState::solve_dense(std::span<const std::size_t> set) noexcept {
  const std::size_t m = set.size();
  // Unknowns outside the set are held: their columns are dropped.
  double* const a = dense_a_.data();
  for (std::size_t i = 0; i < m; ++i) {
    const double* const row = jac.data() + set[i] * unknowns;
    for (std::size_t j = 0; j < m; ++j) a[i * m + j] = row[set[j]];
  }
  ++counters.dense_solves;
  // A non-finite step would be taken as converged by the measures, which skip
  // NaN; it ends the call as failed instead, leaving x at its last iterate.
  return dense_solve(dense_a_, step_, m) && util::lanes::all_finite(step_.data(), m);
}

EngineState::StepSummary EngineState::apply_step(std::span<const std::size_t> set, const SetSplit* split) noexcept {
  StepSummary summary;
  const double* const r = step_.data();
  // Each unknown's step is its own and the summary's maxima and flag do not
  // depend on the order, so an own set takes its two kinds apart.
  if (split != nullptr) {
    for (const std::size_t i : split->relative_at) relative_step(set[i], r[i], summary);
    for (const std::size_t i : split->absolute_at) absolute_step(set[i], r[i], summary);
  } else {
    for (std::size_t i = 0; i < set.size(); ++i) {
      const std::size_t k = set[i];
      if (relative[k]) {
        relative_step(k, r[i], summary);
      } else {
        absolute_step(k, r[i], summary);
      }
    }
  }
  return summary;
}

bool EngineState::chord_confirms(std::span<const std::size_t> set) noexcept {
  const std::size_t m = set.size();
  double* const r = step_.data();
  for (std::size_t i = 0; i < m; ++i) r[i] = -f[set[i]];
  whole_solve(*whole_lu, step_, lu_scratch_);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t k = set[i];
    const double measure = step_rules::measure(r[i], x[k], relative[k]);
    // A correction that is not a number confirms nothing.
    if (!(measure < convergence_tolerance)) return false;
  }
  return true;
}

}  // namespace fusko::limiter
