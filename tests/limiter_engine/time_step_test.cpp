// LimiterEngine's time step on the clipper circuit: the samples it computes
// against an independent trapezoidal solution, the latch, fast and relaxation
// paths, step halving with interpolated inputs, its budget and depth limits,
// and the fast-first hold after a fast rescue.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "limiter_engine/limiter_engine.hpp"
#include "limiter_engine/support/clipper_circuit.hpp"
#include "limiter_engine/support/clipper_reference.hpp"
#include "limiter_engine/support/scripted_circuit.hpp"

namespace fusko::limiter {
namespace {

using test_support::ClipperCircuit;
using test_support::ClipperParts;
using test_support::ClipperReference;

constexpr double kRate = 48000.0;
constexpr double kStep = 1.0 / kRate;
// Newton stops once its last step is below 1e-6 of (|x| + 1), with |x| < 2
// here, or once a first step is below 1e-4; in both cases what is left is of
// the order of the square of that step, so a converged sample lies well within
// 1e-6 V of the exact solution of the same step.
constexpr double kSolved = 1e-6;

double sine(double amplitude, std::size_t i) {
  return amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate);
}

// A driver 400 V from rest once the sense (10 × the input) passes its
// threshold of 1 V: 80 iterations of at most 5 V, more than one call's 60.
ClipperParts far_driver(double drive = 400.0) {
  ClipperParts p;
  p.sense_gain = 10.0;
  p.drive = drive;
  return p;
}
constexpr double kJump = 0.2;

EngineConfig without_fast_path() {
  EngineConfig config;
  config.fast_path = false;
  return config;
}

struct PredictorCase {
  const char* fact;
  std::vector<bool> relative, hold_small;
  test_support::ScriptedCircuit::Vector solved, predicted;  // after the first sample, from rest
};

const PredictorCase predictor_cases[] = {
    {"relative unknowns and small changes are extrapolated, held ones are not", {true, false, false},
     {false, false, true}, {1.0, 0.1, 0.1}, {2.0, 0.2, 0.1}},
    {"a change of 0.2 or more is not extrapolated unless the unknown is relative", {false, false, true},
     {false, false, true}, {0.25, -0.125, 5.0}, {0.25, -0.25, 10.0}},
    {"held unknowns stay and a relative one moves, whatever its place", {false, true, false}, {true, false, true},
     {0.1, 0.5, 0.1}, {0.1, 1.0, 0.1}},
    // An unknown that is not moved keeps its bits: -0 stays -0, which adding
    // a zero change would turn into +0.
    {"unknowns that are not moved keep minus zero", {false, false, false}, {true, false, true}, {-0.0, 0.5, -0.0},
     {-0.0, 0.5, -0.0}},
};

TEST(LimiterTimeStep, ThePredictorExtrapolatesTheLastChange) {
  for (const PredictorCase& c : predictor_cases) {
    SCOPED_TRACE(c.fact);
    // Its Newton steps are all zero, so a sample leaves x where the predictor put it.
    test_support::ScriptedCircuit e(without_fast_path(), c.relative, test_support::ScriptedCircuit::identity,
                                    c.hold_small);
    e.process_sample(0.0);  // remembers the state at rest
    for (std::size_t k = 0; k < 3; ++k) e.x[k] = c.solved[k];
    const std::size_t before = e.log_size;
    e.process_sample(0.0);
    ASSERT_EQ(e.log_size, before + 1);
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (std::size_t k = 0; k < 3; ++k) {
      // Sums and differences of short binary fractions: exact, to the sign of a zero.
      EXPECT_EQ(bits(e.x_log[before][k]), bits(c.predicted[k])) << "unknown " << k << ": " << e.x_log[before][k];
      EXPECT_EQ(bits(e.last_change[k]), bits(c.solved[k])) << "unknown " << k;
      EXPECT_EQ(bits(e.prev_x[k]), bits(c.solved[k])) << "unknown " << k;
    }
  }
}

TEST(LimiterTimeStep, WithTwoChangesKnownTheRelativeUnknownsFollowTheirCurve) {
  // Zero Newton steps: each sample leaves x where the predictor put it, and
  // the test sets the solution of each sample itself.
  test_support::ScriptedCircuit e(without_fast_path(), {true, false, false}, test_support::ScriptedCircuit::identity,
                                  {false, false, true});
  e.process_sample(0.0);  // at rest: remembered
  const test_support::ScriptedCircuit::Vector first{1.0, 0.125, 0.125}, second{3.0, 0.1875, 0.25};
  const auto set_x = [&](const test_support::ScriptedCircuit::Vector& v) {
    for (std::size_t k = 0; k < 3; ++k) e.x[k] = v[k];
  };
  set_x(first);
  e.process_sample(0.0);  // one change known: the last change alone
  set_x(second);
  const std::size_t before = e.log_size;
  e.process_sample(0.0);
  ASSERT_EQ(e.log_size, before + 1);
  // Changes 1, then 2: the relative unknown continues to 3 + 2 + (2 − 1);
  // the absolute one adds its last change; the held one stays. Exact sums.
  const test_support::ScriptedCircuit::Vector predicted{6.0, 0.25, 0.25};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(e.x_log[before][k], predicted[k]) << "unknown " << k;
    EXPECT_EQ(e.last_change[k], second[k] - first[k]) << "unknown " << k;  // what near_threshold reads
  }
  // After a reset only one change is known again.
  e.reset();
  e.process_sample(0.0);
  set_x(first);
  const std::size_t after_reset = e.log_size;
  e.process_sample(0.0);
  EXPECT_EQ(e.x_log[after_reset][0], 2.0);
}

TEST(LimiterTimeStep, TheSecondAttemptAtASampleStartsWhereTheSampleStarted) {
  // Two quiet samples make two changes known; the third jumps, its first
  // attempt (away from the threshold: the curve is followed) fails and so
  // does the fast solve from the sample's start. The second attempt's
  // predictor finds no new change and must not follow the curve again.
  ClipperCircuit e(kRate, EngineConfig{}, far_driver());
  e.process_sample(sine(0.05, 1));
  e.process_sample(sine(0.05, 2));
  e.fast_solves_then_fails = true;
  e.logged_calls = 0;
  e.process_sample(kJump);
  ASSERT_EQ(e.counters.second_attempts, 1u);
  // Calls: the first attempt's (latch path, whole sweep), then
  // the fast solve from the sample's start (restored, not predicted; the fast
  // solver itself sets only the driver), then the second attempt's sweep.
  std::size_t sweep = 0;
  while (sweep < e.logged_calls && e.call_log[sweep].set_size != ClipperCircuit::n) ++sweep;
  const std::size_t restart = sweep + 1;
  ASSERT_LT(restart + 1, e.logged_calls);
  ASSERT_EQ(e.call_log[restart].set_size, e.reduced_set.size());
  ASSERT_EQ(e.call_log[restart + 1].set_size, ClipperCircuit::n);
  for (const std::size_t k : {ClipperCircuit::a, ClipperCircuit::o, ClipperCircuit::j, ClipperCircuit::s}) {
    EXPECT_EQ(e.call_log[restart + 1].x[k], e.call_log[restart].x[k]) << "unknown " << k;
  }
  // The first attempt did start from a prediction.
  EXPECT_NE(e.call_log[0].x[ClipperCircuit::a], e.call_log[restart].x[ClipperCircuit::a]);
}

struct SineCase {
  const char* fact;
  double amplitude;
  EngineConfig config;
};

EngineConfig config_with(bool fast_path, bool fast_path_first, bool predictor) {
  EngineConfig config;
  config.fast_path = fast_path;
  config.fast_path_first = fast_path_first;
  config.predictor = predictor;
  return config;
}

const SineCase sine_cases[] = {
    {"a quiet 0.5 V sine, solved with the driver latched off", 0.5, config_with(true, true, true)},
    {"a 0.9 V sine, near the threshold at its peaks", 0.9, config_with(true, true, true)},
    {"a 2 V sine that clips and switches the driver, fast path first", 2.0, config_with(true, true, true)},
    {"the 2 V sine through Newton after the relaxation passes", 2.0, config_with(true, false, true)},
    {"the 2 V sine without the fast path", 2.0, config_with(false, false, true)},
    {"the 2 V sine without the predictor", 2.0, config_with(true, true, false)},
    {"a 5 V sine deep into clipping", 5.0, config_with(true, true, true)},
};

TEST(LimiterTimeStep, SineSamplesAreTheTrapezoidalSolution) {
  for (const SineCase& c : sine_cases) {
    SCOPED_TRACE(c.fact);
    ClipperCircuit e(kRate, c.config);
    ASSERT_TRUE(e.operating_point_converged);
    ClipperReference reference(e.parts);
    double worst = 0.0;
    for (std::size_t i = 0; i < 480; ++i) {
      const double u = sine(c.amplitude, i);
      worst = std::max(worst, std::abs(e.process_sample(u) - reference.step(u, kStep)));
    }
    EXPECT_LT(worst, kSolved);
    // Whole samples only, each solved on the first attempt.
    EXPECT_EQ(e.failed_calls, 0u);
    EXPECT_EQ(e.counters.halvings, 0u);
    EXPECT_EQ(e.counters.rescues + e.counters.fast_rescues + e.counters.second_attempts, 0u);
    EXPECT_EQ(e.counters.resets, 0u);
  }
}

TEST(LimiterTimeStep, HooksRunWhereTheStepSaysSo) {
  ClipperCircuit e(kRate);
  for (std::size_t i = 0; i < 480; ++i) e.process_sample(sine(2.0, i));
  const EngineCounters& n = e.counters;
  ASSERT_GT(n.fast_steps, 0u);
  ASSERT_GT(n.latch_steps, 0u);
  // apply_latch at every depth-0 step that did not end in the fast path;
  // store_latch after every one the sweep solved.
  EXPECT_EQ(e.apply_latch_calls, n.samples - n.fast_steps);
  EXPECT_EQ(e.store_latch_calls, n.samples - n.fast_steps - n.latch_steps);
}

TEST(LimiterTimeStep, QuietSamplesAreSolvedWithTheDriverLatched) {
  ClipperCircuit e(kRate);
  for (std::size_t i = 0; i < 480; ++i) e.process_sample(sine(0.5, i));
  // The first quiet sample validates the latch; every later one uses it.
  EXPECT_EQ(e.counters.latch_steps, 479u);
  EXPECT_EQ(e.x[ClipperCircuit::d], 0.0);
  EXPECT_TRUE(e.latch_valid);
}

TEST(LimiterTimeStep, NearTheThresholdEachStepRelaxesTheAudioAndSenseBlocksOnce) {
  ClipperCircuit e(kRate, config_with(true, false, true));
  for (std::size_t i = 0; i < 480; ++i) e.process_sample(sine(2.0, i));
  // latch_switch follows the relaxation passes, once per step near a threshold.
  ASSERT_GT(e.latch_switch_calls, 0u);
  EXPECT_EQ(e.counters.block_solves, 2 * e.latch_switch_calls);
  // A pass of one iteration rarely converges; that is no failure of the sample.
  EXPECT_EQ(e.failed_calls, 0u);
  EXPECT_EQ(e.counters.rescues, 0u);
}

TEST(LimiterTimeStep, AFastPathThatFailsLeavesTheStepToNewtonFromTheStepsStart) {
  ClipperCircuit gives_up(kRate);
  gives_up.fast_gives_up = true;  // moves the driver, then fails
  ClipperCircuit unavailable(kRate);
  unavailable.fast_available = false;  // fails without touching x
  for (std::size_t i = 0; i < 240; ++i) {
    const double u = sine(2.0, i);
    gives_up.process_sample(u);
    unavailable.process_sample(u);
    for (std::size_t k = 0; k < ClipperCircuit::n; ++k) {
      ASSERT_EQ(gives_up.x[k], unavailable.x[k]) << "sample " << i << ", unknown " << k;
    }
  }
  EXPECT_GT(gives_up.fast_calls, 0u);
  EXPECT_EQ(gives_up.counters.fast_steps, 0u);
}

TEST(LimiterTimeStep, TheSecondAttemptDoesNotRepeatTheFastSolveThatHasJustFailed) {
  // Every step tries the fast solver first; it solves the rest and gives up.
  // The first attempt fails (no halving), the fast solve from the sample's
  // start fails, and the second attempt would start that same solve again.
  ClipperCircuit e(kRate, EngineConfig{}, far_driver());
  e.fast_solves_then_fails = true;
  e.fast_countdown = 8;
  e.logged_calls = 0;
  e.process_sample(kJump);
  EXPECT_EQ(e.fast_calls, 2u);
  EXPECT_EQ(e.counters.fast_repeats_skipped, 1u);
  EXPECT_EQ(e.counters.second_attempts, 1u);
  EXPECT_EQ(e.counters.halvings, 1u);
  EXPECT_EQ(e.x[ClipperCircuit::d], 400.0);
  // Calls: fast solve, whole sweep (fails at 60), fast solve; then the second
  // attempt's whole sweep, which must start with the budget a repeat of that
  // fast solve would have left it: the same as the first sweep's, since the
  // first sample's predictor moved nothing and both fast solves started alike.
  ASSERT_GE(e.logged_calls, 4u);
  EXPECT_EQ(e.call_log[0].set_size, e.reduced_set.size());
  EXPECT_EQ(e.call_log[1].set_size, ClipperCircuit::n);
  EXPECT_EQ(e.call_log[2].set_size, e.reduced_set.size());
  EXPECT_EQ(e.call_log[3].set_size, ClipperCircuit::n);
  const std::uint32_t fast_cost = 400u - e.call_log[1].budget;
  EXPECT_GT(fast_cost, 0u);
  EXPECT_EQ(e.call_log[2].budget, e.call_log[1].budget - 60u);
  EXPECT_EQ(e.call_log[3].budget, e.call_log[1].budget);
}

TEST(LimiterTimeStep, AFastSolveThatRanOutOfBudgetIsTriedAgainWithTheFreshBudget) {
  // 60 iterations: the first attempt's fast solve and sweep spend them all,
  // so the fast solve from the sample's start fails for want of budget alone.
  EngineConfig config;
  config.sample_budget = 60;
  ClipperCircuit e(kRate, config, far_driver());
  e.fast_solves_then_fails = true;
  e.fast_countdown = 8;
  e.process_sample(kJump);
  EXPECT_EQ(e.counters.second_attempts, 1u);
  EXPECT_EQ(e.fast_calls, 3u);
  EXPECT_EQ(e.counters.fast_repeats_skipped, 0u);
}

struct HalvingCase {
  const char* fact;
  EngineConfig config;
  bool fast_available;
};

const HalvingCase halving_cases[] = {
    {"fast-first, with the fast solver unavailable: the second attempt halves", EngineConfig{}, false},
    {"without the fast path: the first attempt halves", without_fast_path(), true},
};

TEST(LimiterTimeStep, AStepFailingWholeIsComputedAsTwoHalfSteps) {
  for (const HalvingCase& c : halving_cases) {
    SCOPED_TRACE(c.fact);
    ClipperCircuit e(kRate, c.config, far_driver());
    e.fast_available = c.fast_available;
    const double y = e.process_sample(kJump);

    EXPECT_EQ(e.counters.halvings, 1u);
    EXPECT_EQ(e.shortest_h, kStep / 2.0);
    EXPECT_EQ(e.h, kStep);
    // The half steps end at (u0 + u)/2 and at u.
    EXPECT_EQ(e.sources_back(1), kJump / 2.0);
    EXPECT_EQ(e.sources_back(0), kJump);
    EXPECT_EQ(e.failed_calls, 0u);
    EXPECT_EQ(e.counters.rescues, 0u);
    // Steps of 5 V add up to the driver's 400 V exactly.
    EXPECT_EQ(e.x[ClipperCircuit::d], 400.0);

    ClipperReference halves(e.parts);
    halves.step(kJump / 2.0, kStep / 2.0);
    EXPECT_NEAR(y, halves.step(kJump, kStep / 2.0), kSolved);
    ClipperReference whole(e.parts);
    EXPECT_GT(std::abs(y - whole.step(kJump, kStep)), 100.0 * kSolved);  // the two are told apart
  }
}

TEST(LimiterTimeStep, WithTheBudgetSpentAFailedStepIsNotHalved) {
  EngineConfig config = without_fast_path();
  config.sample_budget = 60;
  ClipperCircuit e(kRate, config, far_driver());
  e.process_sample(kJump);
  EXPECT_EQ(e.counters.halvings, 0u);
  EXPECT_EQ(e.shortest_h, kStep);
  EXPECT_EQ(e.failed_calls, 1u);
  EXPECT_LT(e.x[ClipperCircuit::d], 400.0);  // the driver is still on its way
}

TEST(LimiterTimeStep, WithANewtonCapAFailedStepIsNotHalved) {
  EngineConfig config = without_fast_path();
  config.newton_cap = 60;
  ClipperCircuit e(kRate, config, far_driver());
  e.process_sample(kJump);
  EXPECT_EQ(e.counters.halvings, 0u);
  EXPECT_EQ(e.failed_calls, 1u);
}

TEST(LimiterTimeStep, HalvingStopsAtOneEighthOfASample) {
  EngineConfig config = without_fast_path();
  config.sample_budget.reset();
  // 4000 V of travel: even an eighth of the sample asks too much of one call.
  ClipperCircuit e(kRate, config, far_driver(4000.0));
  e.process_sample(kJump);
  EXPECT_EQ(e.shortest_h, kStep / 8.0);
  EXPECT_EQ(e.h, kStep);
  EXPECT_GE(e.counters.halvings, 3u);
  EXPECT_GT(e.failed_calls, 0u);  // the failures at depth 3 stay counted
}

TEST(LimiterTimeStep, AfterAFastRescueTheNext64SamplesTryTheFastSolverFirst) {
  ClipperCircuit e(kRate, EngineConfig{}, far_driver());
  e.process_sample(kJump);
  ASSERT_EQ(e.counters.fast_rescues, 1u);
  EXPECT_EQ(e.fast_countdown, 64u);
  EXPECT_EQ(e.x[ClipperCircuit::d], 400.0);
  // The sense sits at 2 V, far from its threshold: only the countdown sends
  // these samples to the fast solver.
  for (int i = 0; i < 64; ++i) e.process_sample(kJump);
  EXPECT_EQ(e.counters.fast_steps, 64u);
  EXPECT_EQ(e.fast_countdown, 0u);
  e.process_sample(kJump);
  EXPECT_EQ(e.counters.fast_steps, 64u);
  EXPECT_EQ(e.failed_calls, 0u);
}

}  // namespace
}  // namespace fusko::limiter
