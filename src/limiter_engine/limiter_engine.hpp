#pragma once
// LimiterEngine: the circuit engine of the opto limiter, one per audio
// channel. It advances a circuit with a fixed unknown vector by one audio
// sample at a time: an implicit step with a linear predictor, a Newton
// iteration with per-unknown step limits, sparse schedules and a chord check,
// step halving, and the fallbacks (fast solver, rescue with a gain homotopy,
// last resort, reset to a safe state). Nothing here knows which circuit it runs.
//
// A circuit is a class that derives from LimiterEngine<itself> (the engine
// calls it directly, never through a virtual call) and satisfies
// LimiterCircuit. Its constructor passes the engine configuration and the
// layout of its unknowns to the base, prepares its own state, and then runs
// the engine's construction steps in this order:
//
//   Circuit(double rate, ...) : LimiterEngine(rate, engine_config, layout) {
//     ...                      // component tables, known values
//     build_schedules();       // records the Jacobian pattern, analyses the schedules
//     ...                      // caches that need the schedules' pattern, if any
//     solve_operating_point(); // DC Newton, or half a second of silence if it fails
//     save_safe_state();       // what reset() returns to
//     ...                      // tables built by solving the circuit, if any
//   }
//
// The engine's fields (EngineState) are public: the circuit reads x, h,
// history, homotopy, phase, prev_x and last_change, and writes f, jac,
// candidate_history and reiterate, as its evaluation requires. Their sizes are
// fixed at construction.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "limiter_engine/engine_config.hpp"
#include "limiter_engine/engine_state.hpp"
#include "limiter_engine/fixed_sets.hpp"

namespace fusko::limiter {

// What the engine calls on a circuit. Every call is on the audio path and
// must not allocate, lock or throw.
template <class C>
concept LimiterCircuit = requires(C& circuit, const C& view, std::span<const double> x, bool flag, double u) {
  // Device equations at x (the engine passes its own x): sets all N entries
  // of f, and with the Jacobian every one of the N*N entries of jac
  // (row-major, d f[row] / d x[column]; start from zero or a stored copy,
  // add_jacobian adds); inside a Newton call the rows of call_set are enough,
  // as nothing else is read; writes candidate_history for every pair the companion
  // models use, from history and h. dc: the operating-point form (terms with
  // 1/h dropped). Reads phase (junction limiting in first/later only) and
  // homotopy; raises reiterate when it limited a junction. With history_only
  // set, writing candidate_history is enough. While recording is
  // set it marks in pattern every position it can ever write, whatever the
  // values (add_jacobian does that).
  { circuit.evaluate(x, flag, flag) } noexcept -> std::same_as<void>;
  // Sets the input value u and the configured references for the next evaluation.
  { circuit.set_sources(u) } noexcept -> std::same_as<void>;
  // Solves the circuit for the present sources without the full Newton
  // iteration. On success x holds a finite solution and the candidate history
  // is committed; on failure x may be anything (the engine restores it).
  // Newton calls inside it are made with Count::uncounted.
  { circuit.fast_solve() } noexcept -> std::same_as<bool>;
  // The coming step may cross a switching threshold; judged from prev_x and
  // last_change, which the predictor has just updated.
  { view.near_threshold() } noexcept -> std::same_as<bool>;
  // Every switching element is fully off at x.
  { view.both_detectors_off() } noexcept -> std::same_as<bool>;
  // Start of every step at depth 0 that does not end in the fast path: bring
  // the latch set to a stored state requested by the last fast solve, if any.
  { circuit.apply_latch() } noexcept -> std::same_as<void>;
  // After the relaxation passes of a step near the threshold: may replace the
  // latch set by its stored values for the side the circuit is heading to.
  { circuit.latch_switch() } noexcept -> std::same_as<void>;
  // After every successful depth-0 step solved by the sweep: record the latch
  // set's values for the present side.
  { circuit.store_latch() } noexcept -> std::same_as<void>;
  // The circuit's part of reset(): forget pending latch requests, fast-solver
  // records and the source values remembered by caches, so that the next
  // set_sources rebuilds them.
  { circuit.reset_circuit() } noexcept -> std::same_as<void>;
};

template <class Circuit>
class LimiterEngine : public EngineState {
 public:
  // Newton iteration on the solve set (all of x or a block, the others held).
  // Converged or not; a failure counts in failed_calls unless uncounted. Ends
  // with one evaluation without Jacobian unless skip_final was set or the
  // chord check ended the call. Aborts on a set number >= N, or a set of all
  // N unknowns that is not ascending.
  bool newton(bool dc, std::span<const std::size_t> set, Count count = Count::counted) noexcept;

  // One Newton per block set in order (every block even after a failure) when
  // use_blocks is set and dc is clear; otherwise one Newton on all_set. True
  // when every call converged.
  bool sweep(bool dc) noexcept;

  // Advances by one sample to input u and returns the output unknown. Never
  // fails: a state that is no longer finite is reset to the safe state.
  double process_sample(double u) noexcept;

  // One implicit step from input u0 to u1 at halving depth 0 .. 3. Success or
  // failure shows in failed_calls.
  void step(double u0, double u1, std::uint32_t depth) noexcept;

  // The sample again from its start with frozen step limits and a 120
  // iteration cap, then along the homotopy ladder. True when it converged
  // with a finite x; otherwise x and history are as before the call.
  bool rescue(double u) noexcept;

  // Back to the safe state: x, history, last input 0, predictor and latch
  // validity cleared, then the circuit's own reset.
  void reset() noexcept;

  // A non-DC Newton call on the set runs the call compiled for one of the
  // circuit's FixedSets.
  [[nodiscard]] bool runs_fixed(std::span<const std::size_t> set) const noexcept {
    const SetSplit* const split = own_split(set);
    return split != nullptr && split->fixed != no_fixed_set;
  }

 protected:
  LimiterEngine(double sample_rate, const EngineConfig& engine_config, const EngineLayout& layout)
      : EngineState(sample_rate, engine_config, layout) {
    adopt_fixed_sets(typename FixedSetsOf<Circuit>::type{});
  }

  // Records the Jacobian pattern with one evaluation in each form and builds
  // the whole-system schedule (sparse) and the block schedules (block_schedules).
  void build_schedules();
  // set_sources(0) and a DC Newton on all_set; when it fails, x and histories
  // 0 and half a second of silent samples (so every hook must already work,
  // fast_solve at least by failing). Commits the history. True when the DC
  // Newton converged.
  bool solve_operating_point() noexcept;
  // newton by the general path even on a fixed set: what the compiled calls
  // must equal bit for bit.
  bool newton_general(bool dc, std::span<const std::size_t> set, Count count = Count::counted) noexcept {
    return newton_on<GeneralPath>(dc, set, own_split(set), count);
  }
  // The present x and history become the state reset() returns to.
  void save_safe_state() noexcept {
    safe_x.copy_from(x);
    safe_history.copy_from(history);
  }

 private:
  Circuit& circuit() noexcept {
    static_assert(std::derived_from<Circuit, LimiterEngine<Circuit>>,
                  "a circuit derives from LimiterEngine<itself>");
    static_assert(LimiterCircuit<Circuit>, "the circuit must provide the hooks of LimiterCircuit (public, noexcept)");
    return static_cast<Circuit&>(*this);
  }
  [[nodiscard]] bool x_finite() const noexcept;
  // newton on a set by the general path, or by the one compiled for an own
  // set known at compile time.
  struct GeneralPath {};
  template <const FixedSet& S>
  struct FixedPath {
    static constexpr const FixedSet& set = S;
  };
  template <class Path>
  bool newton_on(bool dc, std::span<const std::size_t> set, const SetSplit* split, Count count) noexcept;
  // newton_on for the own set whose split names one of the circuit's fixed sets.
  template <const FixedSet&... Sets>
  bool newton_fixed(const SetSplit& split, std::span<const std::size_t> set, Count count,
                    FixedSets<Sets...> list) noexcept;
  template <const FixedSet&... Sets>
  void adopt_fixed_sets(FixedSets<Sets...> /*list*/) noexcept {
    std::size_t index = 0;
    (adopt_fixed_set(index++, Sets), ...);
  }
};

}  // namespace fusko::limiter

#include "limiter_engine/newton.hpp"     // IWYU pragma: export
#include "limiter_engine/time_step.hpp"  // IWYU pragma: export
