#pragma once
// LimiterEngine's Newton iteration and sweep: the loop that calls the
// circuit's evaluation, around the circuit-independent pieces of newton.cpp.
// Part of limiter_engine.hpp; include that header.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "limiter_engine/fixed_steps.hpp"
#include "limiter_engine/limiter_engine.hpp"

namespace fusko::limiter {

template <class Circuit>
bool LimiterEngine<Circuit>::newton(bool dc, std::span<const std::size_t> set, Count count) noexcept {
  const SetSplit* const split = own_split(set);
  if (split != nullptr && split->fixed != no_fixed_set && !dc) {
    return newton_fixed(*split, set, count, typename FixedSetsOf<Circuit>::type{});
  }
  return newton_on<GeneralPath>(dc, set, split, count);
}

template <class Circuit>
template <const FixedSet&... Sets>
bool LimiterEngine<Circuit>::newton_fixed([[maybe_unused]] const SetSplit& split,
                                          [[maybe_unused]] std::span<const std::size_t> set,
                                          [[maybe_unused]] Count count, FixedSets<Sets...> /*list*/) noexcept {
  bool converged = false;
  [[maybe_unused]] std::size_t i = 0;
  // adopt_fixed_sets gave the index, so exactly one of these runs.
  static_cast<void>(
      ((i++ == split.fixed ? (converged = newton_on<FixedPath<Sets>>(false, set, &split, count), true) : false) || ...));
  return converged;
}

template <class Circuit>
template <class Path>
bool LimiterEngine<Circuit>::newton_on(bool dc, std::span<const std::size_t> set, const SetSplit* split,
                                       Count count) noexcept {
  constexpr bool general = std::is_same_v<Path, GeneralPath>;
  if constexpr (!general) dc = false;
  ++counters.newton_calls;
  if constexpr (general) {
    start_call(set, split != nullptr);
    choose_solver(dc, set, split != nullptr);
  } else {
    start_fixed_call<Path::set>(set);
    choose_own_solver(set, *split);
  }
  const std::uint32_t cap = take_cap(dc);
  phase = Phase::first;
  bool converged = false;
  bool final_evaluation = true;
  bool fell_back = false;  // a sparse solve failed earlier in this call

  for (std::uint32_t c = 0; c < cap; ++c) {
    if (!spend_budget()) break;
    reiterate = false;
    ++counters.iterations;
    circuit().evaluate(x, dc, true);
    phase = Phase::later;

    LinearSolve linear;
    if constexpr (general) {
      linear = solve_linear(set);
    } else {
      linear = solve_fixed<Path::set>(set);
    }
    fell_back |= linear.fell_back;
    if (!linear.solved) break;
    StepSummary summary;
    if constexpr (general) {
      summary = apply_step(set, split);
    } else {
      summary = apply_fixed_step<Path::set>();
    }

    // While a junction is being limited the step says nothing about convergence.
    if (!reiterate) {
      if (c >= 1 && summary.maxd < convergence_tolerance) {
        converged = true;
        break;
      }
      if (c == 0 && !dc && summary.maxd < config.first_tolerance) {
        converged = true;
        break;
      }
    }

    ++iteration_visits[std::min<std::uint32_t>(c, 3)];
    std::uint32_t& backoff = chord_backoff[std::min<std::uint32_t>(c, 3)];
    if (backoff > 0) {
      --backoff;
    } else if (!dc && linear.whole && config.chord_check && !reiterate && !summary.limited && !fell_back &&
               summary.maxabs < chord_step_limit && std::isfinite(summary.maxd)) {
      // One evaluation and one triangular solve with the factors just made:
      // if the next correction would be negligible, x is already the answer.
      ++counters.chord_checks;
      phase = Phase::plain;
      circuit().evaluate(x, false, false);
      phase = Phase::later;
      bool confirmed = false;
      if constexpr (general) {
        confirmed = chord_confirms(set);
      } else {
        confirmed = chord_confirms_fixed<Path::set>();
      }
      if (confirmed) {
        ++counters.chord_hits;
        converged = true;
        final_evaluation = false;  // f and the candidate history are already those of x
        break;
      }
      backoff = chord_backoff_visits;
    }
  }

  phase = Phase::plain;
  call_set = {};
  if (!converged && count == Count::counted) ++failed_calls;
  if (final_evaluation && !skip_final) {
    history_only = true;
    circuit().evaluate(x, dc, false);
    history_only = false;
  }
  skip_final = false;
  return converged;
}

template <class Circuit>
bool LimiterEngine<Circuit>::sweep(bool dc) noexcept {
  if (dc || !config.use_blocks) return newton(dc, all_set);
  bool all_converged = true;
  for (std::size_t b = 0; b < block_sets.size(); ++b) {
    // The next block's first evaluation is at this same x and replaces f and
    // the candidate history whole: only the last block's final one is read.
    skip_final = b + 1 < block_sets.size();
    const bool converged = newton(false, block_sets[b]);
    all_converged = all_converged && converged;
  }
  return all_converged;
}

}  // namespace fusko::limiter
