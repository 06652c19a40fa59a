// LimiterEngine's Newton iteration on a circuit whose steps are scripted:
// solver choice and the sparse-to-dense fallback, per-unknown step limits,
// the tolerances, the chord check with its backoff, caps, budget, sweeps and
// misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "limiter_engine/limiter_engine.hpp"
#include "limiter_engine/support/scripted_circuit.hpp"

namespace fusko::limiter {
namespace {

using test_support::ScriptedCircuit;
using Vector = ScriptedCircuit::Vector;
using Matrix = ScriptedCircuit::Matrix;

constexpr Matrix kIdentity = ScriptedCircuit::identity;
// Regular, but its diagonal is zero: the sparse LU, which never exchanges rows, fails.
constexpr Matrix kPermutation{0, 1, 0, 1, 0, 0, 0, 0, 1};
// Its first pivot 1e-300 is accepted, and the multiplier 1e10/1e-300 overflows.
constexpr Matrix kOverflowing{1e-300, 1, 0, 1e10, 0, 0, 0, 0, 1};

void load(ScriptedCircuit& c, const std::vector<Vector>& script) {
  for (std::size_t i = 0; i < script.size(); ++i) c.steps[i] = script[i];
  for (std::size_t i = script.size(); i < ScriptedCircuit::max_script; ++i) c.steps[i] = Vector{};
}

EngineConfig without_chord() {
  EngineConfig config;
  config.chord_check = false;
  return config;
}

// ---- solver choice ---------------------------------------------------------

struct SolverCase {
  const char* fact;
  bool dc;
  std::vector<std::size_t> set;
  Matrix jacobian;
  std::uint64_t whole, block, dense, fallbacks;  // per call of two iterations
};

const SolverCase solver_cases[] = {
    {"a whole-length set in DC uses the whole-system schedule", true, {0, 1, 2}, kIdentity, 2, 0, 0, 0},
    {"a whole-length set outside DC uses the whole-system schedule", false, {0, 1, 2}, kIdentity, 2, 0, 0, 0},
    {"a block set outside DC uses its block schedule", false, {0, 2}, kIdentity, 0, 2, 0, 0},
    {"a block set in DC is solved densely", true, {0, 2}, kIdentity, 0, 0, 2, 0},
    {"a set with a block's numbers in another order is no block and is solved densely", false, {2, 0}, kIdentity, 0,
     0, 2, 0},
    {"a zero sparse pivot sends the same system to the dense solver", false, {0, 1, 2}, kPermutation, 0, 0, 2, 2},
    {"an overflowing sparse solution is solved densely from a residual gathered again", false, {0, 1, 2},
     kOverflowing, 0, 0, 2, 2},
};

TEST(LimiterNewton, SolverFollowsTheSolveSetAndFallsBackToDense) {
  for (const SolverCase& c : solver_cases) {
    SCOPED_TRACE(c.fact);
    ScriptedCircuit e(without_chord(), {false, false, false}, c.jacobian);
    if (c.jacobian == kOverflowing) {
      // The case is about a factorisation that succeeds with a non-finite
      // solution, which needs the tiny pivot eliminated before unknown 1.
      ASSERT_TRUE(e.whole_lu.has_value());
      const auto order = e.whole_lu->order();
      ASSERT_LT(std::find(order.begin(), order.end(), 0u), std::find(order.begin(), order.end(), 1u));
    }
    const Vector step{0.5, 0.25, -0.125};
    load(e, {step});
    const Vector x0{1.0, 2.0, 3.0};
    for (std::size_t k = 0; k < 3; ++k) e.x[k] = x0[k];

    EXPECT_TRUE(e.newton(c.dc, c.set));
    EXPECT_EQ(e.counters.iterations, 2u);
    EXPECT_EQ(e.counters.whole_solves, c.whole);
    EXPECT_EQ(e.counters.block_solves, c.block);
    EXPECT_EQ(e.counters.dense_solves, c.dense);
    EXPECT_EQ(e.counters.sparse_fallbacks, c.fallbacks);
    for (std::size_t k = 0; k < 3; ++k) {
      const bool in_set = std::find(c.set.begin(), c.set.end(), k) != c.set.end();
      // Steps of 2^-n added to small integers are exact; the overflowing
      // system's dense solve adds rounding below 1e-15.
      EXPECT_NEAR(e.x[k], x0[k] + (in_set ? step[k] : 0.0), 1e-15) << "unknown " << k;
    }
  }
}

// The engine's own sets are recognised by their storage; a copy of one is
// recognised by its numbers. Either way the call takes the same solver and
// the same steps.
TEST(LimiterNewton, AnOwnSetAndACopyOfItTakeTheSameSolver) {
  struct OwnCase {
    const char* fact;
    std::span<const std::size_t> (*pick)(const ScriptedCircuit&);
    std::uint64_t whole, block, dense;  // per call of two iterations
  };
  const OwnCase cases[] = {
      {"all unknowns", [](const ScriptedCircuit& e) { return std::span<const std::size_t>(e.all_set); }, 2, 0, 0},
      {"the first block", [](const ScriptedCircuit& e) { return std::span<const std::size_t>(e.block_sets[0]); }, 0,
       2, 0},
      {"the second block", [](const ScriptedCircuit& e) { return std::span<const std::size_t>(e.block_sets[1]); }, 0,
       2, 0},
      {"the reduced set, which has no schedule",
       [](const ScriptedCircuit& e) { return std::span<const std::size_t>(e.reduced_set); }, 0, 0, 2},
      {"the latch set, which has no schedule",
       [](const ScriptedCircuit& e) { return std::span<const std::size_t>(e.latch_set); }, 0, 0, 2},
  };
  for (const OwnCase& c : cases) {
    SCOPED_TRACE(c.fact);
    std::array<Vector, 2> results{};
    for (const bool own : {true, false}) {
      ScriptedCircuit e(without_chord(), {false, false, false}, kIdentity);
      load(e, {Vector{0.5, 0.25, -0.125}});
      const std::span<const std::size_t> set = c.pick(e);
      const std::vector<std::size_t> copy(set.begin(), set.end());
      EXPECT_TRUE(e.newton(false, own ? set : std::span<const std::size_t>(copy)));
      EXPECT_EQ(e.counters.whole_solves, c.whole);
      EXPECT_EQ(e.counters.block_solves, c.block);
      EXPECT_EQ(e.counters.dense_solves, c.dense);
      for (std::size_t k = 0; k < 3; ++k) results[own ? 0 : 1][k] = e.x[k];
    }
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(results[0][k], results[1][k]) << "unknown " << k;
  }
}

// ---- step limits -------------------------------------------------------------

struct LimitCase {
  const char* fact;
  bool relative;
  std::vector<double> proposed;  // Newton steps of unknown 0
  std::vector<double> applied;
};

const LimitCase limit_cases[] = {
    {"an absolute step is first bounded by 5", false, {100.0}, {5.0}},
    {"an absolute bound that shrank recovers by doubling", false, {100.0, -100.0, -100.0, -100.0},
     {5.0, -1.5, -3.0, -5.0}},
    {"an absolute step within its bound is taken whole", false, {2.0, 3.0, -0.5}, {2.0, 3.0, -0.5}},
    {"a relative step reversing from +10 to -40 moves by -5", true, {10.0, -40.0}, {10.0, -5.0}},
    {"a relative step keeping its direction is not bounded", true, {10.0, 40.0, 1000.0}, {10.0, 40.0, 1000.0}},
    {"a relative reversal within half the previous step is taken whole", true, {10.0, -3.0}, {10.0, -3.0}},
};

TEST(LimiterNewton, StepsAreBoundedPerUnknown) {
  // The engine's own set and the same numbers in the caller's storage, which
  // the engine does not recognise and checks number by number.
  const std::vector<std::size_t> caller_set{0, 1, 2};
  for (const LimitCase& c : limit_cases) {
    for (const bool own : {true, false}) {
      SCOPED_TRACE(std::string(c.fact) + (own ? ", own set" : ", caller's set"));
      ScriptedCircuit e(without_chord(), {c.relative, false, false});
      std::vector<Vector> script;
      for (const double s : c.proposed) script.push_back({s, 0.0, 0.0});
      load(e, script);
      EXPECT_TRUE(e.newton(false, own ? std::span<const std::size_t>(e.all_set) : caller_set));
      ASSERT_GT(e.log_size, c.applied.size());
      for (std::size_t i = 0; i < c.applied.size(); ++i) {
        // x stays below 1100: one rounding of x, under 2.3e-13, in each difference.
        EXPECT_NEAR(e.applied(i, 0), c.applied[i], 1e-12) << "iteration " << i;
      }
    }
  }
}

TEST(LimiterNewton, AlternatingAbsoluteStepsShrinkTheBoundDownTo1e6) {
  ScriptedCircuit e(without_chord());
  std::vector<Vector> script;
  for (int i = 0; i < 30; ++i) script.push_back({i % 2 == 0 ? 100.0 : -100.0, 0.0, 0.0});
  load(e, script);
  e.newton(false, e.all_set);
  ASSERT_GE(e.log_size, 30u);
  // 5, 1.5, 0.45, 0.135 ...: each reversal takes 0.3 of the bound; from the
  // 14th step on, 5 * 0.3^13 = 8e-7 is below the floor of 1e-6.
  const double expected[] = {5.0, -1.5, 0.45, -0.135, 0.0405};
  // x stays below 5: a difference of two logged values is off by at most one
  // rounding of x, 8.9e-16.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(e.applied(i, 0), expected[i], 1e-14) << "iteration " << i;
  EXPECT_GT(std::abs(e.applied(12, 0)), 2e-6);
  for (std::size_t i = 13; i < 29; ++i) {
    EXPECT_NEAR(std::abs(e.applied(i, 0)), 1e-6, 1e-14) << "iteration " << i;
    EXPECT_LT(e.applied(i, 0) * e.applied(i - 1, 0), 0.0) << "iteration " << i;
  }
}

// ---- convergence -----------------------------------------------------------

struct ConvergenceCase {
  const char* fact;
  bool dc;
  bool relative;
  std::vector<double> proposed;  // of unknown 0; zero afterwards
  std::vector<std::size_t> reiterate_at;
  std::uint64_t iterations;
};

const ConvergenceCase convergence_cases[] = {
    {"a first step of 5e-5 is accepted outside DC", false, false, {5e-5}, {}, 1},
    {"a first step of 5e-5 is not accepted in DC; the second must be below 1e-6", true, false, {5e-5, 5e-7}, {}, 2},
    {"a first step of 2e-4 is above the first-iteration tolerance", false, false, {2e-4}, {}, 2},
    {"a later step of exactly 1e-6 is not below the tolerance", false, false, {1.0, 1e-6}, {}, 3},
    {"a later step of 9e-7 converges", false, false, {1.0, 9e-7}, {}, 2},
    {"a relative step of 1.5e-6 at x = 1 measures 7.5e-7 and converges", false, true, {1.0, 1.5e-6}, {}, 2},
    {"the same step of an absolute unknown does not", false, false, {1.0, 1.5e-6}, {}, 3},
    {"a limited junction keeps the iteration going whatever the step", false, false, {}, {0, 1}, 3},
};

TEST(LimiterNewton, ConvergenceTolerances) {
  for (const ConvergenceCase& c : convergence_cases) {
    SCOPED_TRACE(c.fact);
    ScriptedCircuit e(without_chord(), {c.relative, false, false});
    std::vector<Vector> script;
    for (const double s : c.proposed) script.push_back({s, 0.0, 0.0});
    load(e, script);
    for (const std::size_t i : c.reiterate_at) e.reiterate_at[i] = true;
    EXPECT_TRUE(e.newton(c.dc, e.all_set));
    EXPECT_EQ(e.counters.iterations, c.iterations);
    EXPECT_EQ(e.failed_calls, 0u);
  }
}

// ---- chord check -------------------------------------------------------------

struct ChordCase {
  const char* fact;
  bool dc;
  std::vector<std::size_t> set;
  Matrix jacobian;
  std::vector<bool> relative;
  std::vector<Vector> proposed;
  double correction;  // of unknown 0
  bool reiterate_first;
  std::uint64_t checks, hits, iterations, plain_evaluations;
};

const std::vector<std::size_t> kAll{0, 1, 2};
const std::vector<bool> kAbsolute{false, false, false};

const ChordCase chord_cases[] = {
    {"a negligible correction ends the call at once, with no final evaluation", false, kAll, kIdentity, kAbsolute,
     {{1e-3, 0, 0}}, 0.0, false, 1, 1, 1, 1},
    {"a correction of 2e-6 fails the check; the iteration goes on", false, kAll, kIdentity, kAbsolute,
     {{1e-3, 0, 0}}, 2e-6, false, 1, 0, 2, 2},
    {"a correction of 9e-7 confirms", false, kAll, kIdentity, kAbsolute, {{1e-3, 0, 0}}, 9e-7, false, 1, 1, 1, 1},
    {"an absolute step of 0.002 is too large to try", false, kAll, kIdentity, kAbsolute, {{0.002, 0, 0}}, 0.0,
     false, 0, 0, 2, 1},
    {"a large relative step does not stop it", false, kAll, kIdentity, {true, false, false}, {{3.0, 1e-3, 0}}, 0.0,
     false, 1, 1, 1, 1},
    {"no check in DC", true, kAll, kIdentity, kAbsolute, {{1e-3, 0, 0}}, 0.0, false, 0, 0, 2, 1},
    {"no check on a block schedule", false, {0, 2}, kIdentity, kAbsolute, {{1e-3, 0, 0}}, 0.0, false, 0, 0, 2, 1},
    {"no check once a sparse solve fell back to dense", false, kAll, kPermutation, kAbsolute, {{1e-3, 0, 0}}, 0.0,
     false, 0, 0, 2, 1},
    {"no check while a junction is limited", false, kAll, kIdentity, kAbsolute, {{1e-3, 0, 0}}, 0.0, true, 0, 0, 2,
     1},
    {"no check after a reversing relative step was limited", false, kAll, kIdentity, {false, true, false},
     {{0.01, 1e-3, 0}, {1e-4, -1e-2, 0}}, 0.0, false, 0, 0, 3, 1},
};

TEST(LimiterNewton, ChordCheck) {
  for (const ChordCase& c : chord_cases) {
    SCOPED_TRACE(c.fact);
    ScriptedCircuit e(EngineConfig{}, c.relative, c.jacobian);
    load(e, c.proposed);
    e.chord_correction = {c.correction, 0.0, 0.0};
    e.reiterate_at[0] = c.reiterate_first;
    EXPECT_TRUE(e.newton(c.dc, c.set));
    EXPECT_EQ(e.counters.chord_checks, c.checks);
    EXPECT_EQ(e.counters.chord_hits, c.hits);
    EXPECT_EQ(e.counters.iterations, c.iterations);
    EXPECT_EQ(e.plain_evaluations, c.plain_evaluations);
  }
}

TEST(LimiterNewton, AConfirmingChordCheckDoesNotApplyItsCorrection) {
  ScriptedCircuit e(EngineConfig{});
  load(e, {{1e-3, -2e-3 + 1e-5, 0}});
  e.chord_correction = {5e-7, 0.0, 0.0};
  EXPECT_TRUE(e.newton(false, e.all_set));
  EXPECT_EQ(e.counters.chord_hits, 1u);
  EXPECT_DOUBLE_EQ(e.x[0], 1e-3);
  EXPECT_DOUBLE_EQ(e.x[1], -2e-3 + 1e-5);
}

TEST(LimiterNewton, FailedChordCheckAtIndexOneSkipsTheNextElevenVisitsAcrossCalls) {
  ScriptedCircuit e(EngineConfig{});
  // Index 0 is never eligible (its step 0.01 is too large), index 1 is.
  load(e, {{0.01, 0, 0}, {1e-3, 0, 0}});
  e.chord_correction = {1e-3, 0.0, 0.0};
  ASSERT_TRUE(e.newton(false, e.all_set));
  EXPECT_EQ(e.counters.chord_checks, 1u);
  EXPECT_EQ(e.chord_backoff[1], chord_backoff_visits);
  for (std::uint32_t call = 1; call <= 11; ++call) {
    SCOPED_TRACE(call);
    for (std::size_t k = 0; k < 3; ++k) e.x[k] = 0.0;
    ASSERT_TRUE(e.newton(false, e.all_set));
    EXPECT_EQ(e.counters.chord_checks, 1u);
    EXPECT_EQ(e.chord_backoff[1], chord_backoff_visits - call);
  }
  EXPECT_EQ(e.chord_backoff[0], 0u);
  ASSERT_TRUE(e.newton(false, e.all_set));
  EXPECT_EQ(e.counters.chord_checks, 2u);
  EXPECT_EQ(e.chord_backoff[1], chord_backoff_visits);
}

// ---- caps and budget ---------------------------------------------------------

struct CapCase {
  const char* fact;
  std::optional<std::uint32_t> newton_cap;
  bool chord;
  bool dc;
  std::uint32_t budget;
  std::optional<std::uint32_t> cap_override;
  bool skip_final;
  Count count;
  std::vector<double> proposed;  // of unknown 0; empty: alternating forever
  bool converged;
  std::uint64_t iterations, failures, plain_evaluations;
  std::optional<std::uint32_t> override_after;
};

constexpr std::uint32_t kUnlimited = unlimited_budget;

const CapCase cap_cases[] = {
    {"budget 0 fails without an iteration but with the final evaluation", {}, false, false, 0, {}, false,
     Count::counted, {}, false, 0, 1, 1, {}},
    {"budget 0 with skip_final fails without evaluating at all", {}, false, false, 0, {}, true, Count::counted, {},
     false, 0, 1, 0, {}},
    {"a budget of 3 ends a call after three iterations", {}, false, false, 3, {}, false, Count::counted, {}, false, 3,
     1, 1, {}},
    {"without newton_cap a call ends after 60 iterations", {}, false, false, kUnlimited, {}, false, Count::counted,
     {}, false, 60, 1, 1, {}},
    {"newton_cap 5 ends a call after five", 5u, false, false, kUnlimited, {}, false, Count::counted, {}, false, 5, 1,
     1, {}},
    {"newton_cap 0 fails at once", 0u, false, false, kUnlimited, {}, false, Count::counted, {1.0}, false, 0, 1, 1, {}},
    {"a DC call is capped at 60 whatever newton_cap says", 5u, false, true, kUnlimited, {}, false, Count::counted,
     {}, false, 60, 1, 1, {}},
    {"cap_override 1 allows exactly one iteration and is used up", {}, false, false, kUnlimited, 1u, false,
     Count::counted, {1e-3}, false, 1, 1, 1, {}},
    {"cap_override 1 converges through the first-iteration tolerance", {}, false, false, kUnlimited, 1u, false,
     Count::counted, {5e-5}, true, 1, 0, 1, {}},
    {"cap_override 1 converges through the chord check", {}, true, false, kUnlimited, 1u, false, Count::counted,
     {1e-3}, true, 1, 0, 1, {}},
    {"cap_override 120 lifts the cap of one call", 5u, false, false, kUnlimited, 120u, false, Count::counted, {},
     false, 120, 1, 1, {}},
    {"a DC call neither uses nor consumes cap_override", {}, false, true, kUnlimited, 1u, false, Count::counted,
     {1.0}, true, 2, 0, 1, 1u},
    {"an uncounted failure leaves failed_calls alone", 5u, false, false, kUnlimited, {}, false, Count::uncounted, {},
     false, 5, 0, 1, {}},
};

TEST(LimiterNewton, CapsAndBudget) {
  for (const CapCase& c : cap_cases) {
    SCOPED_TRACE(c.fact);
    EngineConfig config;
    config.newton_cap = c.newton_cap;
    config.chord_check = c.chord;
    ScriptedCircuit e(config);
    std::vector<Vector> script;
    if (c.proposed.empty()) {
      for (std::size_t i = 0; i < ScriptedCircuit::max_script; ++i) script.push_back({i % 2 == 0 ? 1.0 : -1.0, 0, 0});
    } else {
      for (const double s : c.proposed) script.push_back({s, 0, 0});
    }
    load(e, script);
    e.budget = c.budget;
    e.cap_override = c.cap_override;
    e.skip_final = c.skip_final;
    const std::size_t plain_before = e.plain_evaluations;

    EXPECT_EQ(e.newton(c.dc, e.all_set, c.count), c.converged);
    EXPECT_EQ(e.counters.iterations, c.iterations);
    EXPECT_EQ(e.failed_calls, c.failures);
    EXPECT_EQ(e.plain_evaluations - plain_before, c.plain_evaluations);
    EXPECT_EQ(e.cap_override, c.override_after);
    EXPECT_FALSE(e.skip_final);
    EXPECT_EQ(e.phase, Phase::plain);
    if (c.budget != kUnlimited) {
      EXPECT_EQ(e.budget, c.budget - c.iterations);
    }
  }
}

TEST(LimiterNewton, ANonFiniteStepFailsTheCallAndLeavesTheLastIterate) {
  ScriptedCircuit e(without_chord());
  load(e, {{0.5, 0, 0}, {std::nan(""), 0, 0}});
  EXPECT_FALSE(e.newton(false, e.all_set));
  EXPECT_EQ(e.counters.iterations, 2u);
  EXPECT_EQ(e.failed_calls, 1u);
  // The sparse solve gave NaN, and so did the dense one it fell back to.
  EXPECT_EQ(e.counters.sparse_fallbacks, 1u);
  EXPECT_EQ(e.x[0], 0.5);
}

TEST(LimiterNewton, DuringARescuesFirstSweepAShrunkBoundDoesNotRecover) {
  ScriptedCircuit e(without_chord());
  std::vector<Vector> script{{100.0, 0, 0}};
  while (script.size() < ScriptedCircuit::max_script) script.push_back({-100.0, 0, 0});
  load(e, script);
  EXPECT_FALSE(e.rescue(0.0));
  // The first sweep (growth 1, cap 120) takes the first 120 logged iterations;
  // the ladder's first rung starts again from the sample's start, with growth 2.
  ASSERT_GT(e.log_size, 124u);
  const double frozen[] = {5.0, -1.5, -1.5, -1.5};
  const double growing[] = {5.0, -1.5, -3.0, -5.0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(e.applied(i, 0), frozen[i], 1e-14) << "first sweep, iteration " << i;
    EXPECT_NEAR(e.applied(120 + i, 0), growing[i], 1e-14) << "first rung, iteration " << i;
  }
  EXPECT_EQ(e.x_log[120][0], 0.0);
  EXPECT_EQ(e.growth, default_growth);
  EXPECT_EQ(e.homotopy, 1.0);
  EXPECT_EQ(e.failed_calls, 0u);  // the rescue's own failures are forgotten
}

// ---- sweep -------------------------------------------------------------------

TEST(LimiterNewton, BlockSweepSolvesEveryBlockInOrderEvenAfterAFailure) {
  EngineConfig config = without_chord();
  config.use_blocks = true;
  ScriptedCircuit e(config);
  std::vector<Vector> script;
  // Unknown 0 (block {0, 2}) never settles; unknown 1 (block {1}) takes one step.
  for (std::size_t i = 0; i < ScriptedCircuit::max_script; ++i) {
    script.push_back({i % 2 == 0 ? 1.0 : -1.0, i == 0 ? 0.75 : 0.0, 0});
  }
  load(e, script);
  EXPECT_FALSE(e.sweep(false));
  EXPECT_EQ(e.counters.newton_calls, 2u);
  EXPECT_EQ(e.counters.block_solves, 60u + 2u);
  EXPECT_EQ(e.failed_calls, 1u);
  EXPECT_EQ(e.x[1], 0.75);
  EXPECT_EQ(e.x_log[0][1], 0.0);
  EXPECT_EQ(e.x_log[59][1], 0.0);   // last iteration of the first block: unknown 1 not yet touched
  EXPECT_EQ(e.x_log[60][0], e.x[0]);  // the second block starts where the first left unknown 0
}

TEST(LimiterNewton, SweepInDcOrWithoutBlocksSolvesTheWholeSet) {
  for (const bool use_blocks : {false, true}) {
    SCOPED_TRACE(use_blocks ? "use_blocks, DC" : "no blocks");
    EngineConfig config = without_chord();
    config.use_blocks = use_blocks;
    ScriptedCircuit e(config);
    load(e, {{0.5, 0.25, 0.125}});
    EXPECT_TRUE(e.sweep(use_blocks));
    EXPECT_EQ(e.counters.newton_calls, 1u);
    EXPECT_EQ(e.counters.whole_solves, 2u);
    EXPECT_EQ(e.x[1], 0.25);
  }
}

// ---- misuse ------------------------------------------------------------------

TEST(LimiterNewtonDeathTest, ASolveSetNamingAnUnknownBeyondNAborts) {
  ScriptedCircuit e(EngineConfig{});
  const std::size_t set[] = {0, 3};
  EXPECT_DEATH(e.newton(false, set), "solve set names an unknown >= N");
}

TEST(LimiterNewtonDeathTest, AWholeLengthSolveSetOutOfOrderAborts) {
  ScriptedCircuit e(EngineConfig{});
  const std::size_t set[] = {1, 0, 2};
  EXPECT_DEATH(e.newton(false, set), "must be ascending");
}

}  // namespace
}  // namespace fusko::limiter
