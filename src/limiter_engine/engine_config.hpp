#pragma once
// What a circuit hands the limiter engine when it is built: the configuration
// flags and limits of the iteration and time step, and the layout of its
// unknowns (sizes, solve sets, per-unknown flags). Also the small value types
// shared by the engine and the circuits that run on it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace fusko::limiter {

// The engine's configuration; the defaults are the values the opto limiter uses.
struct EngineConfig {
  std::optional<std::uint32_t> newton_cap;           // iterations per call; not set: 60, and halving allowed
  std::optional<std::uint32_t> sample_budget = 400;  // iterations per sample; not set: unlimited
  double first_tolerance = 1e-4;                     // acceptance of a call's first step outside DC
  std::uint32_t fast_hold = 64;                      // samples tried fast-first after a fast rescue
  bool use_blocks = false;       // sweeps solve block_sets one after another instead of all_set
  bool sparse = true;            // build the whole-system schedule
  bool block_schedules = true;   // build the block schedules; suppress the final evaluation of block passes
  bool predictor = true;         // linear predictor, fast path in the step and the latch logic
  bool fast_path = true;         // fast_solve may stand in for Newton
  bool fast_path_first = true;   // try fast_solve before Newton near the threshold
  bool chord_check = true;       // confirm convergence with the stored factors
  bool latch_check = true;       // validate the driver latch after a quiet step
};

// The unknowns of a circuit and how the engine is to treat them. Selections
// list unknown numbers; a selection of all N unknowns must be ascending.
struct EngineLayout {
  std::size_t unknowns = 0;                          // N
  std::size_t history_pairs = 0;                     // reactive history entries of the circuit
  std::vector<bool> relative;                        // N flags: convergence relative to the size
  std::vector<bool> hold_small;                      // N flags: not extrapolated by a small change
  std::vector<std::vector<std::size_t>> block_sets;  // at most 3, in sweep order
  std::vector<std::size_t> latch_set;                // unknowns whose stillness validates the latch
  std::vector<std::size_t> reduced_set;              // solved by the latch path and the last resort
  std::size_t output = 0;                            // unknown read as the sample's output
};

// History of one reactive component at the last committed step: a voltage and
// a current (capacitor, comparator output, op-amp internal node).
struct HistoryPair {
  double v = 0.0;
  double i = 0.0;
};

// Where an evaluation is called from, so that junction limiting knows whether
// to start afresh (first), limit against the previous iterate (later) or not
// limit at all (plain: chord check, final evaluation, outside Newton).
enum class Phase : std::uint8_t { plain = 0, first = 1, later = 2 };

// Whether a failed Newton call counts in failed_calls. Trial solves whose
// result is thrown away or judged by the caller (fast solver, latch settling,
// relaxation passes) are uncounted.
enum class Count : std::uint8_t { counted, uncounted };

inline constexpr std::uint32_t unlimited_budget = std::numeric_limits<std::uint32_t>::max();

// How often each path of the iteration and the time step ran since the engine
// was built. Plain counters; reading them costs nothing on the audio path.
struct EngineCounters {
  std::uint64_t samples = 0;
  std::uint64_t iterations = 0;        // Newton iterations (evaluations with Jacobian)
  std::uint64_t newton_calls = 0;
  std::uint64_t whole_solves = 0;      // linear solves on the whole-system schedule
  std::uint64_t block_solves = 0;      // on a block schedule
  std::uint64_t dense_solves = 0;      // dense, by choice or after a sparse failure
  std::uint64_t sparse_fallbacks = 0;  // sparse pivot too small or solution not finite
  std::uint64_t chord_checks = 0;
  std::uint64_t chord_hits = 0;        // calls ended converged by the chord check
  std::uint64_t fast_steps = 0;        // steps finished by the fast path
  std::uint64_t latch_steps = 0;       // steps finished by the latch path
  std::uint64_t fast_rescues = 0;      // samples saved by fast_solve after a failed first attempt
  std::uint64_t fast_repeats_skipped = 0;  // second attempts that did not repeat the failed fast solve
  std::uint64_t second_attempts = 0;   // samples stepped again after the fast rescue failed
  std::uint64_t halvings = 0;          // steps split into two half steps
  std::uint64_t rescues = 0;
  std::uint64_t rescue_successes = 0;
  std::uint64_t homotopy_ladders = 0;
  std::uint64_t last_resorts = 0;
  std::uint64_t resets = 0;
};

}  // namespace fusko::limiter
