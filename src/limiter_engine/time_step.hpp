#pragma once
// LimiterEngine's time step: process_sample with its order of attempts, the
// step with predictor, fast path, latch and halving, the rescue, reset, and
// the construction steps that solve the circuit. Part of limiter_engine.hpp;
// include that header.
#include <algorithm>
#include <array>
#include <cmath>

#include "limiter_engine/limiter_engine.hpp"
#include "util/lanes.hpp"
#include "util/require.hpp"

namespace fusko::limiter {

template <class Circuit>
double LimiterEngine<Circuit>::process_sample(double u) noexcept {
  ++counters.samples;
  predicted_in_sample_ = false;
  budget = full_budget();
  const double u0 = last_input;
  const std::uint64_t failed_before = failed_calls;

  if (config.fast_path && config.fast_path_first) {
    no_halving = true;
    step(u0, u, 0);
    no_halving = false;
    if (failed_calls != failed_before) {
      restore_level(0);
      circuit().set_sources(u);
      const FastTrial trial = begin_fast_trial();
      if (circuit().fast_solve()) {
        failed_calls = failed_before;
        fast_countdown = config.fast_hold;
        ++counters.fast_rescues;
      } else {
        end_failed_fast_trial(trial);
        restore_level(0);
        failed_calls = failed_before;
        budget = full_budget();
        ++counters.second_attempts;
        step(u0, u, 0);
        failed_fast_.repeatable = false;
        if (failed_calls != failed_before) {
          if (rescue(u)) {
            failed_calls = failed_before;
          } else {
            // Every attempt failed: keep what Newton makes of the circuit with
            // the driver held where the sample started.
            ++counters.last_resorts;
            restore_level(0);
            circuit().set_sources(u);
            budget = std::max(budget, last_resort_budget);
            newton(false, reduced_set, Count::uncounted);
            commit_history();
          }
        }
      }
    }
  } else {
    step(u0, u, 0);
    if (failed_calls != failed_before && config.fast_path && rescue(u)) failed_calls = failed_before;
  }

  budget = unlimited_budget;
  last_input = u;
  // Not only the output: a non-finite unknown, history entry or input would be
  // carried into every later sample.
  if (!state_finite()) reset();
  return x[output];
}

template <class Circuit>
void LimiterEngine<Circuit>::step(double u0, double u1, std::uint32_t depth) noexcept {
  FUSKO_REQUIRE(depth <= max_depth, "LimiterEngine::step: halving depth above 3");
  bool latch_was_valid = false;
  if (depth == 0) {
    latch_was_valid = latch_valid;
    latch_valid = false;
  }
  save_level(depth);

  if (depth == 0) {
    bool near_switch = false;
    if (config.predictor) {
      predict();
      near_switch = circuit().near_threshold();
      bool take_fast = false;
      if (fast_countdown > 0) {
        --fast_countdown;
        take_fast = config.fast_path;
      } else {
        take_fast = config.fast_path && near_switch;
      }
      // Near the window the waveform bends under the limiting: the last
      // change alone, as the fast solver and the relaxation passes expect.
      if (!take_fast && !near_switch) follow_curve();
      if (take_fast && config.fast_path_first) {
        circuit().set_sources(u1);
        // The second attempt starts where the failed fast solve before it
        // did: a repeat would fail the same way, at the same cost.
        if (!replay_failed_fast() && circuit().fast_solve()) {
          ++counters.fast_steps;
          return;
        }
        restore_level_x(0);
      }
    }
    circuit().apply_latch();
    if (near_switch) {
      // One relaxation iteration on the audio and sense blocks before the
      // latch decision; not an attempt, so a pass that does not converge is
      // no failure of the step.
      circuit().set_sources(u1);
      for (std::size_t b = 0; b < std::min<std::size_t>(2, block_sets.size()); ++b) {
        cap_override = 1;
        skip_final = config.block_schedules;
        newton(false, block_sets[b], Count::uncounted);
      }
      circuit().latch_switch();
    }
  }

  circuit().set_sources(u1);

  if (latch_was_valid) {
    // The driver stayed off and still: solve without it. An attempt given up
    // here is no failure of the step, which goes on to the full sweep.
    latch_copy_.copy_from(x);
    if (newton(false, reduced_set, Count::uncounted) && circuit().both_detectors_off()) {
      commit_history();
      latch_valid = true;
      ++counters.latch_steps;
      return;
    }
    x.copy_from(latch_copy_);
  }

  const std::uint64_t failed_before = failed_calls;
  if (sweep(false)) {
    commit_history();
    if (depth == 0) {
      if (config.latch_check && config.predictor && circuit().both_detectors_off()) latch_valid = latch_set_still();
      circuit().store_latch();
    }
    return;
  }

  if (depth < max_depth && !config.newton_cap && budget > 0 && !no_halving) {
    failed_calls = failed_before;
    restore_level(depth);
    ++counters.halvings;
    const double full_h = h;
    const double um = 0.5 * (u0 + u1);
    h = 0.5 * full_h;
    step(u0, um, depth + 1);
    step(um, u1, depth + 1);
    h = full_h;
    return;
  }
  commit_history();
}

template <class Circuit>
bool LimiterEngine<Circuit>::rescue(double u) noexcept {
  ++counters.rescues;
  rescue_x_.copy_from(x);
  rescue_history_.copy_from(history);
  restore_level(0);
  circuit().set_sources(u);
  budget = full_budget();
  const std::uint64_t failed_before = failed_calls;

  // Frozen step bounds and a longer cap: the slow, steady way from the start.
  growth = 1.0;
  cap_override = rescue_cap;
  bool converged = sweep(false);
  growth = default_growth;

  if (!converged) {
    ++counters.homotopy_ladders;
    restore_level_x(0);
    constexpr std::array<double, 6> ladder{1.0 / 256.0, 1.0 / 64.0, 1.0 / 16.0, 1.0 / 4.0, 1.0 / 2.0, 1.0};
    for (const double rung : ladder) {
      homotopy = rung;
      converged = sweep(false);
    }
    homotopy = 1.0;
  }
  failed_calls = failed_before;

  if (converged && x_finite()) {
    commit_history();
    ++counters.rescue_successes;
    return true;
  }
  x.copy_from(rescue_x_);
  history.copy_from(rescue_history_);
  return false;
}

template <class Circuit>
void LimiterEngine<Circuit>::reset() noexcept {
  ++counters.resets;
  reset_state();
  circuit().reset_circuit();
}

template <class Circuit>
bool LimiterEngine<Circuit>::x_finite() const noexcept {
  return util::lanes::all_finite(x.data(), x.size());
}

template <class Circuit>
void LimiterEngine<Circuit>::build_schedules() {
  if (!config.sparse && !config.block_schedules) return;
  // Both forms, so that the schedules hold every entry either can write.
  record_pattern_begin();
  circuit().evaluate(x, false, true);
  circuit().evaluate(x, true, true);
  analyse_schedules();
}

template <class Circuit>
bool LimiterEngine<Circuit>::solve_operating_point() noexcept {
  circuit().set_sources(0.0);
  budget = unlimited_budget;
  const bool converged = newton(true, all_set);
  if (!converged) {
    x.fill(0.0);
    history.fill(HistoryPair{});
    candidate_history.fill(HistoryPair{});
    const auto silent_samples = static_cast<std::uint64_t>(std::floor(0.5 / h));
    for (std::uint64_t i = 0; i < silent_samples; ++i) process_sample(0.0);
  }
  commit_history();
  return converged;
}

}  // namespace fusko::limiter
