// Newton calls compiled for a circuit's own sets (FixedSets) against the
// engine's general path: twin engines make the same calls, one through each,
// and must agree bit for bit in x, f, steps, step limits, convergence and
// every counter, on scripted steps that reach each rule of the iteration and
// on the clipper circuit's real equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "limiter_engine/limiter_engine.hpp"
#include "limiter_engine/support/clipper_circuit.hpp"
#include "limiter_engine/support/scripted_circuit.hpp"

namespace fusko::limiter {
namespace {

using test_support::ClipperCircuit;
using test_support::ScriptedCircuit;
using Vector = ScriptedCircuit::Vector;
using Matrix = ScriptedCircuit::Matrix;

// Turns doubles into their 64-bit patterns so that == compares representations instead of values.
// As doubles, a NaN would differ from itself and -0.0 would equal 0.0; as patterns, an identical
// NaN matches and the two zeros do not. Vectors of different lengths also compare unequal.
std::vector<std::uint64_t> bits(std::span<const double> values) {
  std::vector<std::uint64_t> out;
  for (const double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

// Reads the whole struct as an array of 64-bit words, so a counter added later joins the
// comparison without a change here. std::bit_cast needs both sides to have the same size, and the
// divisibility check ensures that the word count loses no trailing bytes.
std::array<std::uint64_t, sizeof(EngineCounters) / sizeof(std::uint64_t)> counter_values(const EngineCounters& c) {
  static_assert(sizeof(EngineCounters) % sizeof(std::uint64_t) == 0, "the counters are 64-bit fields");
  return std::bit_cast<std::array<std::uint64_t, sizeof(EngineCounters) / sizeof(std::uint64_t)>>(c);
}

// Everything a Newton call may change, compared bitwise (NaN included).
void expect_same_engine(const EngineState& fixed, const EngineState& general) {
  // These are EXPECT checks, so one mismatch does not hide the others: a single wrong step shows
  // up in x, the step limits and the counters together, which helps to place it.
  EXPECT_EQ(bits(fixed.x), bits(general.x)) << "x";
  EXPECT_EQ(bits(fixed.f), bits(general.f)) << "f";
  EXPECT_EQ(bits(fixed.last_step), bits(general.last_step)) << "last steps";
  EXPECT_EQ(bits(fixed.step_limit), bits(general.step_limit)) << "step limits";
  // The history pairs are flattened to v, i, v, i so that they too go through bits() and are
  // compared by pattern, not by floating-point equality.
  std::vector<double> fixed_history, general_history;
  for (const HistoryPair& p : fixed.candidate_history) fixed_history.insert(fixed_history.end(), {p.v, p.i});
  for (const HistoryPair& p : general.candidate_history) general_history.insert(general_history.end(), {p.v, p.i});
  EXPECT_EQ(bits(fixed_history), bits(general_history)) << "candidate history";
  EXPECT_EQ(counter_values(fixed.counters), counter_values(general.counters)) << "counters";
  EXPECT_EQ(fixed.failed_calls, general.failed_calls);
  EXPECT_EQ(fixed.chord_backoff, general.chord_backoff);
  EXPECT_EQ(fixed.iteration_visits, general.iteration_visits);
  EXPECT_EQ(fixed.budget, general.budget);
  EXPECT_EQ(fixed.cap_override, general.cap_override);
  EXPECT_EQ(fixed.phase, general.phase);
  EXPECT_EQ(fixed.skip_final, general.skip_final);
}

// ---- scripted steps ----------------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Matrix kIdentity = ScriptedCircuit::identity;
constexpr Matrix kPermutation{0, 1, 0, 1, 0, 0, 0, 0, 1};  // zero sparse pivot: dense fallback
// Rows are stored one after another: unknowns 0 and 1 are coupled, and so are 1 and 2, which gives
// the elimination real off-diagonal work that the identity lacks.
constexpr Matrix kCoupled{2, -1, 0, -1, 3, 0.5, 0, 0.25, 1};

// Names one of an engine's own sets without holding a span. The case table exists before the
// engines do, and each twin needs the span into its own storage, so scripted_set() resolves the
// name once per engine.
enum class Set { whole, audio, sense, reduced, latch };

struct ScriptedCase {
  const char* fact;
  Set set;
  // Makes unknown 0 relative; unknowns 1 and 2 stay absolute in every case. Both values give flags
  // that the compiled list holds, as the runs_fixed check in the test requires.
  bool first_relative;
  bool chord;
  Matrix jacobian;
  // Proposed steps by iteration index, starting again at index 0 with each call. It must not be
  // empty: prepare() repeats the last entry for the iterations that follow, and size() - 1 would
  // wrap on an empty vector.
  std::vector<Vector> steps;
  Vector chord_correction;
  // Iteration indices at which the circuit reports a limited junction, which keeps the call from
  // converging there. They index an array of the engine, so they must lie within the script's
  // length.
  std::vector<std::size_t> reiterate_at;
  // Iterations shared by all calls of the case, because prepare() sets the budget once and the
  // test does not refill it between calls.
  std::uint32_t budget;
  std::optional<std::uint32_t> cap;  // one-shot cap of every call
  int calls;                         // made one after another, each compared
};

const std::uint32_t kNoBudget = unlimited_budget;

// The number of calls is part of what a case reaches. With a budget of 5 and steps of size 1, the
// first call spends all five iterations and the next two start with none left. The backoff case
// makes fourteen calls so that the eleven visits skipped after a failed chord check can run out
// and a check can happen again.
const ScriptedCase scripted_cases[] = {
    {"absolute steps that alternate in sign shrink their bounds to the floor", Set::whole, false, false, kIdentity,
     {{4, -3, 2}, {-4, 3, -2}, {4, -3, 2}, {-4, 3, -2}}, {}, {}, kNoBudget, std::nullopt, 2},
    {"steps above the bound are clamped and flagged, then the bound doubles", Set::whole, false, false, kCoupled,
     {{9, -7, 6}, {8, 8, -8}, {1e-3, 1e-4, 0}, {1e-8, 0, 0}}, {}, {}, kNoBudget, std::nullopt, 2},
    {"a relative unknown reversing its step moves by half the previous one", Set::whole, true, false, kIdentity,
     {{10, 0.1, 0}, {-40, -0.1, 0}, {3, 0, 1e-9}, {1e-9, 0, 0}}, {}, {}, kNoBudget, std::nullopt, 2},
    {"a first step below the first tolerance ends a reduced-set call", Set::reduced, true, false, kIdentity,
     {{5e-5, -5e-5, 9}}, {}, {}, kNoBudget, std::nullopt, 3},
    {"a block call converges on its second small step", Set::audio, false, false, kCoupled,
     {{0.3, 7, -0.2}, {1e-7, 7, 2e-7}}, {}, {}, kNoBudget, std::nullopt, 2},
    {"a relative block reverses and is halved", Set::audio, true, false, kCoupled,
     {{2, 0, 1}, {-6, 0, -1}, {1e-8, 0, 1e-8}}, {}, {}, kNoBudget, std::nullopt, 2},
    {"single-unknown sets step and converge alike", Set::sense, false, false, kIdentity,
     {{-2, -6, 1}, {1, 3, 0}, {0, 1e-8, 0}}, {}, {}, kNoBudget, std::nullopt, 2},
    {"the latch set's unknown is bounded and converges", Set::latch, false, false, kCoupled,
     {{0, 0, 6}, {0, 0, -6}, {0, 0, 1e-9}}, {}, {}, kNoBudget, std::nullopt, 2},
    {"a non-finite step goes to the dense solver and fails the call", Set::whole, false, false, kIdentity,
     {{1, kNaN, 0}}, {}, {}, kNoBudget, std::nullopt, 2},
    {"an infinite block step fails the call the same way", Set::reduced, false, false, kIdentity,
     {{std::numeric_limits<double>::infinity(), 0, 0}}, {}, {}, kNoBudget, std::nullopt, 1},
    {"a NaN in the last of an odd number of steps fails the call", Set::whole, false, false, kIdentity,
     {{0, 0, kNaN}}, {}, {}, kNoBudget, std::nullopt, 1},
    {"a NaN step of a single-unknown set fails the call", Set::sense, false, false, kIdentity, {{0, kNaN, 0}}, {},
     {}, kNoBudget, std::nullopt, 1},
    {"a zero sparse pivot sends every iteration to the dense solver", Set::whole, false, true, kPermutation,
     {{0.5, 0.25, -0.125}, {1e-4, 0, 0}, {1e-8, 0, 0}}, {}, {}, kNoBudget, std::nullopt, 2},
    {"a chord check that confirms ends the call without a final evaluation", Set::whole, false, true, kCoupled,
     {{1e-3, -1e-3, 5e-4}, {1e-3, 1e-3, 1e-3}}, {1e-8, 0, -1e-8}, {}, kNoBudget, std::nullopt, 3},
    {"a relative chord check measures against the unknown's size", Set::whole, true, true, kCoupled,
     {{1e-3, 1e-4, 1e-4}, {1e-3, 1e-4, 1e-4}}, {2.5e-6, 0, 0}, {}, kNoBudget, std::nullopt, 3},
    {"a failed chord check backs off across calls", Set::whole, false, true, kIdentity,
     {{1e-3, 1e-3, 1e-3}, {1e-3, -1e-3, 1e-3}, {1e-3, 1e-3, -1e-3}, {1e-8, 0, 0}}, {1e-3, 0, 0}, {}, kNoBudget,
     std::nullopt, 14},
    {"a clamped step keeps the chord check away", Set::whole, false, true, kCoupled,
     {{6, 1e-4, 0}, {1e-3, 0, 0}, {1e-9, 0, 0}}, {1e-9, 0, 0}, {}, kNoBudget, std::nullopt, 3},
    {"an absolute step of 3e-3 is too large for the chord check", Set::whole, true, true, kCoupled,
     {{1e-3, 3e-3, 0}, {1e-3, 1e-3, 0}, {1e-9, 0, 0}}, {1e-9, 0, 0}, {}, kNoBudget, std::nullopt, 3},
    {"a NaN chord correction confirms nothing", Set::whole, false, true, kIdentity,
     {{1e-3, 0, 0}, {1e-3, 0, 0}, {1e-9, 0, 0}}, {kNaN, 0, 0}, {}, kNoBudget, std::nullopt, 3},
    {"limited junctions keep the call from converging or checking", Set::whole, false, true, kIdentity,
     {{1e-9, 0, 0}, {1e-9, 0, 0}, {1e-9, 0, 0}}, {}, {0, 1}, kNoBudget, std::nullopt, 2},
    {"a budget that runs out ends the calls", Set::whole, false, false, kIdentity, {{1, -1, 1}, {-1, 1, -1}}, {}, {},
     5, std::nullopt, 3},
    {"a one-iteration cap accepts only a small first step", Set::reduced, true, false, kIdentity,
     {{1e-3, 0, 0}, {0, 0, 0}}, {}, {}, kNoBudget, 1, 2},
};

// Returns a span into the storage of e, not a copy, since the engine recognises its own sets by
// their address. The span of one twin must therefore not be passed to the other, and it is usable
// only as long as e is.
std::span<const std::size_t> scripted_set(const ScriptedCircuit& e, Set which) {
  switch (which) {
    case Set::audio: return e.block_sets[0];
    case Set::sense: return e.block_sets[1];
    case Set::reduced: return e.reduced_set;
    case Set::latch: return e.latch_set;
    case Set::whole: break;
  }
  return e.all_set;
}

// Brings an engine to the start of a case. It has to run with the same case on both twins before
// their first call; any difference in script, start or budget would appear as a difference between
// the two paths.
void prepare(ScriptedCircuit& e, const ScriptedCase& c) {
  for (std::size_t i = 0; i < ScriptedCircuit::max_script; ++i) {
    // The last step fills the rest of the script: two steps a, b become a, b, b, b and so on. A
    // case whose last step is large therefore keeps moving until a check, a cap or the budget ends
    // the call.
    e.steps[i] = c.steps[std::min(i, c.steps.size() - 1)];
  }
  e.chord_correction = c.chord_correction;
  for (const std::size_t i : c.reiterate_at) e.reiterate_at[i] = true;
  // The start values differ from zero and from each other, so relative unknowns are measured
  // against a real size and a mix-up of two unknowns changes the result.
  const Vector x0{1.0, -2.0, 0.5};
  for (std::size_t k = 0; k < ScriptedCircuit::n; ++k) e.x[k] = x0[k];
  e.budget = c.budget;
}

// Runs the twins in lockstep and compares them after every call, not only at the end. State that
// outlives a call, such as step limits, backoff and budget, feeds the next one, so a difference is
// reported at the call where it first arises.
TEST(LimiterFixedSets, CompiledCallsEqualTheGeneralPathOnScriptedSteps) {
  for (const ScriptedCase& c : scripted_cases) {
    SCOPED_TRACE(c.fact);
    EngineConfig config;
    config.chord_check = c.chord;
    const std::vector<bool> relative{c.first_relative, false, false};
    ScriptedCircuit fixed(config, relative, c.jacobian);
    ScriptedCircuit general(config, relative, c.jacobian);
    prepare(fixed, c);
    prepare(general, c);
    const std::span<const std::size_t> fixed_set = scripted_set(fixed, c.set);
    const std::span<const std::size_t> general_set = scripted_set(general, c.set);
    // newton() also accepts sets that are not compiled. Without this check such a case would
    // compare the general path with itself and pass without testing anything.
    ASSERT_TRUE(fixed.runs_fixed(fixed_set)) << "the case must reach the compiled call";
    for (int call = 0; call < c.calls; ++call) {
      SCOPED_TRACE(call);
      // A call outside DC uses up cap_override, so the cap is armed again before every call;
      // otherwise only the first one would be capped.
      if (c.cap) {
        fixed.cap_override = *c.cap;
        general.cap_override = *c.cap;
      }
      // The two entry points are the only intended difference between the twins: newton() may take
      // the compiled call, while general_newton() is the path it is measured against.
      const bool fixed_converged = fixed.newton(false, fixed_set);
      const bool general_converged = general.general_newton(false, general_set);
      EXPECT_EQ(fixed_converged, general_converged);
      expect_same_engine(fixed, general);
      // Has to be an ASSERT, because the loop below reads both logs up to the size of the first
      // one.
      ASSERT_EQ(fixed.log_size, general.log_size);
      // Comparing the logged iterates catches two paths that reach the same end through different
      // steps, which the final x alone would not show.
      for (std::size_t e = 0; e < fixed.log_size; ++e) {
        EXPECT_EQ(bits(fixed.x_log[e]), bits(general.x_log[e])) << "iterate " << e;
      }
      // Shows whether both paths made the same evaluations outside the iteration itself, for
      // example that both left out the final one after a confirming chord check.
      EXPECT_EQ(fixed.plain_evaluations, general.plain_evaluations);
    }
  }
}

// Asks runs_fixed() alone and makes no Newton call. It pins both conditions for the compiled call:
// the span has to be the engine's own storage, and the relative flags have to match a listed
// pattern.
TEST(LimiterFixedSets, OnlyOwnSetsWithTheListedFlagsRunCompiled) {
  // The list has the sets with every unknown absolute, or with unknown 0
  // relative; unknown 1 relative matches neither.
  ScriptedCircuit absolute(EngineConfig{}, {false, false, false});
  ScriptedCircuit other_flags(EngineConfig{}, {false, true, false});
  EXPECT_TRUE(absolute.runs_fixed(absolute.all_set));
  EXPECT_TRUE(absolute.runs_fixed(absolute.reduced_set));
  EXPECT_TRUE(absolute.runs_fixed(absolute.block_sets[1]));
  EXPECT_FALSE(other_flags.runs_fixed(other_flags.all_set));
  EXPECT_FALSE(other_flags.runs_fixed(other_flags.reduced_set));
  // Not an own set: the same numbers in other storage.
  const std::array<std::size_t, 3> copy{0, 1, 2};
  EXPECT_FALSE(absolute.runs_fixed(copy));
}

// A compiled call remembers which schedule solves its set; a circuit may add
// or reorder schedules after construction, and the next call must take what
// the general path takes then.
TEST(LimiterFixedSets, CompiledCallsFollowSchedulesChangedAfterThem) {
  ScriptedCircuit fixed(EngineConfig{}, {false, false, false}, kCoupled);
  ScriptedCircuit general(EngineConfig{}, {false, false, false}, kCoupled);
  // Makes the same call on both engines and compares them. The second scripted step, at most 1e-8,
  // is below the later tolerance of 1e-6, so two iterations are enough. The sets are looked up
  // anew for each call.
  const auto call_both = [&](Set which) {
    for (ScriptedCircuit* e : {&fixed, &general}) {
      e->steps[0] = {1e-3, -2e-3, 5e-4};
      e->steps[1] = {1e-8, 0, 1e-8};
    }
    ASSERT_TRUE(fixed.runs_fixed(scripted_set(fixed, which)));
    EXPECT_EQ(fixed.newton(false, scripted_set(fixed, which)),
              general.general_newton(false, scripted_set(general, which)));
    expect_same_engine(fixed, general);
  };
  // The reduced set has no schedule yet (dense); the sense block has one.
  call_both(Set::reduced);
  call_both(Set::sense);
  // Confirms that the reduced set really was solved densely before the change. Otherwise the
  // unchanged dense count at the end would say nothing about the new schedule.
  ASSERT_GT(fixed.counters.dense_solves, 0u);

  // A schedule of its own for the reduced set, and the two blocks swapped.
  for (ScriptedCircuit* e : {&fixed, &general}) {
    // The old blocks are held by value because the next line replaces the array they live in.
    // Swapping them moves each to the other's index, so an index remembered from the first calls
    // would now select the wrong block's schedule.
    const FixedArray<Block> before = e->blocks;
    e->blocks = FixedArray<Block>(before.size() + 1);
    e->blocks[0] = before[1];
    e->blocks[1] = before[0];
    Block& reduced = e->blocks[2];
    reduced.selection = e->reduced_set;
    // The address must be that of this engine's own reduced set, not its twin's, because sets are
    // recognised by storage. The schedule is then analysed from the same engine's pattern,
    // restricted to that set.
    reduced.source = e->reduced_set.data();
    reduced.lu = riedke::analyse(e->unknowns, e->pattern, e->reduced_set);
  }
  const std::uint64_t dense_before = fixed.counters.dense_solves;
  call_both(Set::reduced);
  call_both(Set::sense);
  EXPECT_EQ(fixed.counters.dense_solves, dense_before) << "the reduced set takes its new schedule";
}

// The remembered choice names schedules of the engine it is in: a moved
// engine solves with its own, never with those of the object it came from.
TEST(LimiterFixedSets, AMovedEngineSolvesWithItsOwnSchedules) {
  // Held in an optional so that the source can be destroyed while the moved engine goes on; a
  // plain local would live until the end of the test.
  std::optional<ClipperCircuit> source(std::in_place, 48000.0);
  ClipperCircuit twin(48000.0);
  // Plays one sample of a 3 V, 1 kHz tone, which has a period of 48 samples. The budget is
  // refilled each time, and the history is committed only after both sets have been solved. Both
  // engines use newton(), so the move is the only thing that sets them apart.
  const auto drive = [](ClipperCircuit& e, int sample) {
    e.set_sources(3.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * sample / 48000.0));
    e.budget = 400;
    for (const auto set : {std::span<const std::size_t>(e.all_set), std::span<const std::size_t>(e.reduced_set)}) {
      e.newton(false, set);
    }
    e.commit_history();
  };
  // Half a period before the move lets the source remember its schedules; an engine moved before
  // its first call would have nothing to carry over.
  for (int sample = 0; sample < 24; ++sample) {
    drive(*source, sample);
    drive(twin, sample);
  }
  ClipperCircuit moved(std::move(*source));
  // Destroying the source ends the life of its schedules, so the second half cannot lean on data
  // that merely happened to remain readable there.
  source.reset();
  ASSERT_TRUE(moved.runs_fixed(moved.all_set));
  for (int sample = 24; sample < 48; ++sample) {
    drive(moved, sample);
    drive(twin, sample);
  }
  expect_same_engine(moved, twin);
  EXPECT_GT(moved.counters.whole_solves, 0u);
}

// A copy would recognise its calls by the storage of the engine it came from
// and quietly lose its compiled calls: engines move, never copy.
static_assert(!std::is_copy_constructible_v<ClipperCircuit> && !std::is_copy_assignable_v<ClipperCircuit>,
              "a limiter engine must not be copyable");
static_assert(std::is_nothrow_move_constructible_v<ClipperCircuit>, "a limiter engine moves without throwing");

// ---- the clipper's equations -------------------------------------------------

struct ClipperCase {
  const char* fact;
  double amplitude;     // V of the input tone
  double frequency;     // Hz, at 48 kHz
  double perturbation;  // added to every unknown before each sample's calls
  bool blocks;          // the three blocks in turn, then the reduced and latch sets; otherwise all then reduced
};

// The own sets of a clipper in the order a case calls them.
std::vector<std::span<const std::size_t>> clipper_sets(const ClipperCircuit& e, bool blocks) {
  // The spans point into e, which has to stay in place while they are in use. The order matters,
  // since each call starts from the x that the one before it left.
  if (!blocks) return {e.all_set, e.reduced_set};
  return {e.block_sets[0], e.block_sets[1], e.block_sets[2], e.reduced_set, e.latch_set};
}

// A run lasts 96 samples, or 2 ms: the 440 Hz tone covers 0.88 of a period and the 3000 Hz tone
// six, at 16 samples each. Slow tones give small changes between samples, fast and loud ones large
// changes.
const ClipperCase clipper_cases[] = {
    {"a quiet tone, whole and reduced sets", 0.2, 440.0, 0.0, false},
    {"a tone past the detector threshold, whole and reduced sets", 3.0, 1000.0, 0.0, false},
    {"a loud tone clipped by the diodes, from disturbed starts", 12.0, 3000.0, 0.05, false},
    {"a tone past the threshold, block by block", 3.0, 700.0, 0.0, true},
    {"far-off starts that limit the driver's steps, block by block", 6.0, 2000.0, 2.0, true},
};

TEST(LimiterFixedSets, CompiledCallsEqualTheGeneralPathOnTheClipper) {
  for (const ClipperCase& c : clipper_cases) {
    SCOPED_TRACE(c.fact);
    ClipperCircuit fixed(48000.0);
    ClipperCircuit general(48000.0);
    const std::vector<std::span<const std::size_t>> fixed_sets = clipper_sets(fixed, c.blocks);
    const std::vector<std::span<const std::size_t>> general_sets = clipper_sets(general, c.blocks);
    for (const auto set : fixed_sets) ASSERT_TRUE(fixed.runs_fixed(set));
    std::uint64_t chord_checks = 0;
    for (int sample = 0; sample < 96; ++sample) {
      const double u = c.amplitude * std::sin(2.0 * std::numbers::pi * c.frequency * sample / 48000.0);
      for (ClipperCircuit* e : {&fixed, &general}) {
        e->set_sources(u);
        e->budget = 400;
        // Shifts even unknowns up and odd ones down, so neighbours move apart instead of together.
        // With 2.0, two adjacent unknowns start the sample 4 further apart than the last solution
        // left them.
        for (std::size_t k = 0; k < ClipperCircuit::n; ++k) e->x[k] += (k % 2 == 0 ? 1.0 : -1.0) * c.perturbation;
      }
      for (std::size_t s = 0; s < fixed_sets.size(); ++s) {
        const bool fixed_converged = fixed.newton(false, fixed_sets[s]);
        const bool general_converged = general.general_newton(false, general_sets[s]);
        ASSERT_EQ(fixed_converged, general_converged) << "sample " << sample << ", set " << s;
        expect_same_engine(fixed, general);
        // expect_same_engine() records failures without stopping. Once the twins differ, every
        // later sample would differ too, so the test ends at the first set that shows it.
        if (HasFailure()) return;
      }
      // Committed once per sample, after all its sets, so that every call within a sample works
      // from the same past. Both twins must do it, or their next samples would solve different
      // equations.
      fixed.commit_history();
      general.commit_history();
      chord_checks = fixed.counters.chord_checks;
    }
    // The tones reach the iteration's rules, not only its first step.
    EXPECT_GT(fixed.counters.iterations, fixed.counters.newton_calls) << "some calls take more than one iteration";
    // Block schedules get no chord check, so only the cases that solve the whole set can be
    // expected to have tried one.
    if (!c.blocks) {
      EXPECT_GT(chord_checks, 0u) << "whole-set calls try the chord check";
    }
  }
}

}  // namespace
}  // namespace fusko::limiter
