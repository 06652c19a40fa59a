// Construction of the engine's storage, the snapshots and the predictor. All
// storage is made here; everything after construction copies within it.
#include "limiter_engine/engine_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/lanes.hpp"
#include "util/require.hpp"

namespace fusko::limiter {

namespace lanes = util::lanes;

namespace {

// Aborts unless every number is below n and appears once; a selection of all
// n unknowns must list them in ascending order, because a whole-length
// solve set is solved with the whole-system schedule.
void check_selection(std::span<const std::size_t> selection, std::size_t n, const char* message) {
  std::vector<bool> seen(n, false);
  for (const std::size_t k : selection) {
    FUSKO_REQUIRE(k < n && !seen[k], message);
    seen[k] = true;
  }
  if (selection.size() == n) {
    for (std::size_t i = 0; i < n; ++i) FUSKO_REQUIRE(selection[i] == i, message);
  }
}

FixedArray<bool> flags(const std::vector<bool>& source) {
  FixedArray<bool> out(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) out[i] = source[i];
  return out;
}

}  // namespace

EngineState::EngineState(double sample_rate, const EngineConfig& engine_config, const EngineLayout& layout)
    : config(engine_config),
      unknowns(layout.unknowns),
      relative(flags(layout.relative)),
      hold_small(flags(layout.hold_small)),
      all_set(layout.unknowns),
      block_sets(layout.block_sets.size()),
      latch_set(std::span<const std::size_t>(layout.latch_set)),
      reduced_set(std::span<const std::size_t>(layout.reduced_set)),
      output(layout.output),
      x(layout.unknowns),
      f(layout.unknowns),
      jac(layout.unknowns * layout.unknowns),
      last_step(layout.unknowns),
      step_limit(layout.unknowns, max_step_limit),
      pattern(layout.unknowns * layout.unknowns),
      h(1.0 / sample_rate),
      history(layout.history_pairs),
      candidate_history(layout.history_pairs),
      prev_x(layout.unknowns),
      last_change(layout.unknowns),
      safe_x(layout.unknowns),
      safe_history(layout.history_pairs),
      bend_(layout.unknowns),
      latch_copy_(layout.unknowns),
      rescue_x_(layout.unknowns),
      rescue_history_(layout.history_pairs),
      step_(layout.unknowns),
      lu_scratch_(layout.unknowns),
      dense_a_(layout.unknowns * layout.unknowns) {
  const std::size_t n = layout.unknowns;
  FUSKO_REQUIRE(std::isfinite(sample_rate) && sample_rate > 0.0,
                "LimiterEngine: the sample rate must be a positive number");
  FUSKO_REQUIRE(n > 0, "LimiterEngine: a circuit needs at least one unknown");
  FUSKO_REQUIRE(layout.relative.size() == n, "LimiterEngine: relative must hold one flag per unknown");
  FUSKO_REQUIRE(layout.hold_small.size() == n, "LimiterEngine: hold_small must hold one flag per unknown");
  FUSKO_REQUIRE(layout.output < n, "LimiterEngine: the output must be one of the unknowns");
  FUSKO_REQUIRE(layout.block_sets.size() <= 3, "LimiterEngine: at most three block sets");
  FUSKO_REQUIRE(!config.use_blocks || !layout.block_sets.empty(),
                "LimiterEngine: block sweeps need at least one block set");
  for (std::size_t b = 0; b < layout.block_sets.size(); ++b) {
    check_selection(layout.block_sets[b], n, "LimiterEngine: a block set must select distinct unknowns");
    block_sets[b] = FixedArray<std::size_t>(std::span<const std::size_t>(layout.block_sets[b]));
  }
  check_selection(layout.latch_set, n, "LimiterEngine: the latch set must select distinct unknowns");
  check_selection(layout.reduced_set, n, "LimiterEngine: the reduced set must select distinct unknowns");
  for (std::size_t k = 0; k < n; ++k) all_set[k] = k;
  continues_ = FixedArray<std::int64_t>(n);
  continues_when_small_ = FixedArray<std::int64_t>(n);
  for (std::size_t k = 0; k < n; ++k) {
    continues_[k] = layout.relative[k] ? -1 : 0;
    continues_when_small_[k] = !layout.relative[k] && !layout.hold_small[k] ? -1 : 0;
  }
  for (Snapshot& level : levels) {
    level.x = FixedArray<double>(n);
    level.history = FixedArray<HistoryPair>(layout.history_pairs);
  }
  splits_ = FixedArray<SetSplit>(3 + block_sets.size());
  splits_[0] = split_of(all_set);
  splits_[1] = split_of(reduced_set);
  splits_[2] = split_of(latch_set);
  for (std::size_t b = 0; b < block_sets.size(); ++b) splits_[3 + b] = split_of(block_sets[b]);
}

EngineState::SetSplit EngineState::split_of(const FixedArray<std::size_t>& set) const {
  std::vector<std::size_t> relative_at;
  std::vector<std::size_t> absolute_at;
  for (std::size_t i = 0; i < set.size(); ++i) (relative[set[i]] ? relative_at : absolute_at).push_back(i);
  return SetSplit{set.data(), set.size(), FixedArray<std::size_t>(std::span<const std::size_t>(relative_at)),
                  FixedArray<std::size_t>(std::span<const std::size_t>(absolute_at))};
}

bool EngineState::state_finite() const noexcept {
  static_assert(sizeof(HistoryPair) == 2 * sizeof(double), "a history pair is its two values");
  lanes::Bits carries = lanes::nonfinite_carry(lanes::Pair{last_input, 0.0});
  for (const HistoryPair& p : history) {
    lanes::Pair both;
    std::memcpy(&both, &p, sizeof both);
    carries |= lanes::nonfinite_carry(both);
  }
  return lanes::all_finite(x.data(), x.size()) && lanes::no_carry(carries);
}

void EngineState::save_level(std::size_t depth) noexcept {
  levels[depth].x.copy_from(x);
  levels[depth].history.copy_from(history);
}

void EngineState::restore_level(std::size_t depth) noexcept {
  x.copy_from(levels[depth].x);
  history.copy_from(levels[depth].history);
}

void EngineState::restore_level_x(std::size_t depth) noexcept { x.copy_from(levels[depth].x); }

void EngineState::predict() noexcept {
  // A second attempt at the same sample finds x back at prev_x: no change to
  // extrapolate, and no curve that the first attempt has not had.
  const bool first_in_sample = !predicted_in_sample_;
  predicted_in_sample_ = true;
  curve_ready_ = false;
  if (!prev_valid) {
    prev_x.copy_from(x);
    prev_valid = true;
    earlier_valid_ = false;
    return;
  }
  // Relative unknowns always continue their change, held small ones never
  // (unless relative), the rest only when it is small.
  double* const xs = x.data();
  double* const previous = prev_x.data();
  double* const change = last_change.data();
  double* const bend = bend_.data();
  const std::int64_t* const always = continues_.data();
  const std::int64_t* const when_small = continues_when_small_.data();
  // In a local: the stores of pairs (memcpy) may alias any field.
  const std::size_t n = unknowns;
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) {
    const lanes::Pair now = lanes::load(xs + k);
    const lanes::Pair d = now - lanes::load(previous + k);
    if (first_in_sample) lanes::store(bend + k, d - lanes::load(change + k));
    lanes::store(previous + k, now);
    lanes::store(change + k, d);
    const lanes::Mask small = lanes::magnitude_below(d, predictor_small_change);
    const lanes::Mask take = lanes::load_mask(always + k) | (lanes::load_mask(when_small + k) & small);
    lanes::store(xs + k, lanes::select(take, now + d, now));
  }
  for (; k < n; ++k) {
    const double d = xs[k] - previous[k];
    if (first_in_sample) bend[k] = d - change[k];
    previous[k] = xs[k];
    change[k] = d;
    if (always[k] != 0 || (when_small[k] != 0 && std::abs(d) < predictor_small_change)) xs[k] += d;
  }
  curve_ready_ = earlier_valid_ && first_in_sample;
  if (first_in_sample) earlier_valid_ = true;
}

void EngineState::follow_curve() noexcept {
  if (!curve_ready_) return;
  curve_ready_ = false;
  double* const xs = x.data();
  const double* const bend = bend_.data();
  const std::int64_t* const always = continues_.data();
  const std::size_t n = unknowns;
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) {
    const lanes::Pair now = lanes::load(xs + k);
    lanes::store(xs + k, lanes::select(lanes::load_mask(always + k), now + lanes::load(bend + k), now));
  }
  for (; k < n; ++k) {
    if (always[k] != 0) xs[k] += bend[k];
  }
}

bool EngineState::latch_set_still() const noexcept {
  const FixedArray<double>& start = levels[0].x;
  for (const std::size_t k : latch_set) {
    // Written so that a NaN counts as movement.
    if (!(std::abs(x[k] - start[k]) < latch_still)) return false;
  }
  return true;
}

EngineState::FastTrial EngineState::begin_fast_trial() const noexcept {
  return FastTrial{counters.iterations, iteration_visits, false};
}

void EngineState::end_failed_fast_trial(FastTrial start) noexcept {
  failed_fast_ = start;
  failed_fast_.iterations = counters.iterations - start.iterations;
  for (std::size_t i = 0; i < iteration_visits.size(); ++i) {
    failed_fast_.visits[i] = iteration_visits[i] - start.visits[i];
  }
  // A budget left over means no iteration was refused for want of it.
  failed_fast_.repeatable = budget > 0;
}

bool EngineState::replay_failed_fast() noexcept {
  const FastTrial trial = failed_fast_;
  failed_fast_.repeatable = false;
  if (!trial.repeatable) return false;
  const FixedArray<double>& start = levels[0].x;
  for (std::size_t k = 0; k < unknowns; ++k) {
    if (std::bit_cast<std::uint64_t>(x[k]) != std::bit_cast<std::uint64_t>(start[k])) return false;
  }
  if (budget != unlimited_budget) budget -= static_cast<std::uint32_t>(std::min<std::uint64_t>(budget, trial.iterations));
  for (std::size_t i = 0; i < chord_backoff.size(); ++i) {
    const std::uint64_t left = chord_backoff[i] > trial.visits[i] ? chord_backoff[i] - trial.visits[i] : 0;
    chord_backoff[i] = static_cast<std::uint32_t>(left);
  }
  ++counters.fast_repeats_skipped;
  return true;
}

void EngineState::reset_state() noexcept {
  x.copy_from(safe_x);
  history.copy_from(safe_history);
  last_input = 0.0;
  prev_valid = false;
  earlier_valid_ = false;
  latch_valid = false;
}

void EngineState::record_pattern_begin() noexcept {
  pattern.fill(0);
  jac.fill(0.0);
  recording = true;
  phase = Phase::plain;
}

void EngineState::analyse_schedules() {
  recording = false;
  if (config.sparse) whole_lu = riedke::analyse_whole(unknowns, pattern);
  if (config.block_schedules) {
    blocks = FixedArray<Block>(block_sets.size());
    for (std::size_t b = 0; b < block_sets.size(); ++b) {
      blocks[b].selection = block_sets[b];
      blocks[b].source = block_sets[b].data();
      blocks[b].lu = riedke::analyse(unknowns, pattern, block_sets[b]);
    }
  }
}

}  // namespace fusko::limiter
