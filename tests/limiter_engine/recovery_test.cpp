// LimiterEngine's recovery on the clipper circuit: the rescue with frozen step
// bounds and its homotopy ladder, the last resort, the reset to the safe state
// when anything stops being a number, the operating point's fallback, and the
// allocation-free audio path through all of them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>

#include "limiter_engine/limiter_engine.hpp"
#include "limiter_engine/support/clipper_circuit.hpp"
#include "limiter_engine/support/clipper_reference.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::limiter {
namespace {

using test_support::ClipperCircuit;
using test_support::ClipperParts;
using test_support::ClipperReference;

constexpr double kRate = 48000.0;
constexpr double kStep = 1.0 / kRate;
constexpr double kSolved = 1e-6;  // as in the time-step tests: a converged sample's distance from the exact step
constexpr double kJump = 0.2;     // sense 2 V: the driver heads for its full drive
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ClipperParts far_driver(double window = kInf, double drive = 400.0) {
  ClipperParts p;
  p.sense_gain = 10.0;
  p.drive = drive;  // 400 V: 80 iterations of 5 V from rest, more than one call's 60
  p.drive_window = window;
  return p;
}

EngineConfig capped(bool fast_path = true, bool fast_path_first = true, std::uint32_t sample_budget = 400) {
  EngineConfig config;
  config.sample_budget = sample_budget;
  config.newton_cap = 60;  // no halving: a failed step goes straight to the fallbacks
  config.fast_path = fast_path;
  config.fast_path_first = fast_path_first;
  return config;
}

void quiet_start(ClipperCircuit& e) {
  for (std::size_t i = 0; i < 20; ++i) {
    e.process_sample(0.05 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
  }
}

struct RescueCase {
  const char* fact;
  EngineConfig config;
  double window;
  double drive;
  std::uint64_t rescues, successes, ladders, last_resorts, failures;
  double driver;  // where the driver ends
};

const RescueCase rescue_cases[] = {
    {"frozen bounds and 120 iterations bring the driver 400 V", capped(), kInf, 400.0, 1, 1, 0, 0, 0, 400.0},
    {"from beyond the driver's pull the homotopy ladder gets there", capped(), 300.0, 400.0, 1, 1, 1, 0, 0, 400.0},
    {"when the ladder breaks the last resort solves the rest with the driver held", capped(), 60.0, 400.0, 1, 0, 1,
     1, 1, 0.0},
    // 4000 V: the rescue spends the whole budget of 200 iterations and fails.
    {"a rescue that spent the budget still leaves the last resort 60 iterations", capped(true, true, 200), kInf,
     4000.0, 1, 0, 1, 1, 1, 0.0},
    {"without fast-first a failed step is rescued too", capped(true, false), kInf, 400.0, 1, 1, 0, 0, 0, 400.0},
    {"without the fast path a failed step is not rescued", capped(false, false), kInf, 400.0, 0, 0, 0, 0, 1, 295.0},
};

TEST(LimiterRecovery, RescueAndLastResort) {
  for (const RescueCase& c : rescue_cases) {
    SCOPED_TRACE(c.fact);
    ClipperCircuit e(kRate, c.config, far_driver(c.window, c.drive));
    e.fast_available = false;
    const double y = e.process_sample(kJump);
    EXPECT_EQ(e.counters.rescues, c.rescues);
    EXPECT_EQ(e.counters.rescue_successes, c.successes);
    EXPECT_EQ(e.counters.homotopy_ladders, c.ladders);
    EXPECT_EQ(e.counters.last_resorts, c.last_resorts);
    EXPECT_EQ(e.failed_calls, c.failures);
    EXPECT_EQ(e.x[ClipperCircuit::d], c.driver);  // whole 5 V steps from 0: exact
    EXPECT_EQ(e.homotopy, 1.0);
    EXPECT_EQ(e.growth, default_growth);
    EXPECT_EQ(e.counters.resets, 0u);
    if (c.successes == 1) {
      ClipperReference reference(e.parts);
      EXPECT_NEAR(y, reference.step(kJump, kStep), kSolved);
    }
    if (c.last_resorts == 1) {
      ClipperReference reference(e.parts);
      EXPECT_NEAR(y, reference.step(kJump, kStep, 0.0), kSolved);
    }
  }
}

TEST(LimiterRecovery, TheHomotopyLadderAlwaysEndsAtFullGain) {
  const double rungs[] = {1.0 / 256.0, 1.0 / 64.0, 1.0 / 16.0, 1.0 / 4.0, 1.0 / 2.0, 1.0};
  // 300 V: every rung converges; 60 V: the rung at 1/4 is the first out of
  // reach; 1 V: not even the first rung is.
  for (const double window : {300.0, 60.0, 1.0}) {
    SCOPED_TRACE(window);
    ClipperCircuit e(kRate, capped(), far_driver(window));
    e.fast_available = false;
    e.process_sample(kJump);
    ASSERT_EQ(e.counters.homotopy_ladders, 1u);
    // Calls: the operating point, the two attempts, the rescue's first sweep, then the ladder.
    ASSERT_GE(e.homotopy_calls, 10u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(e.homotopy_at(i), 1.0) << "call " << i;
    for (std::size_t r = 0; r < 6; ++r) EXPECT_EQ(e.homotopy_at(4 + r), rungs[r]) << "rung " << r;
    EXPECT_EQ(e.homotopy, 1.0);
  }
}

TEST(LimiterRecovery, AFailedRescueLeavesTheStateAsTheFailedStepLeftIt) {
  ClipperCircuit rescued(kRate, capped(true, false), far_driver(60.0));
  ClipperCircuit plain(kRate, capped(false, false), far_driver(60.0));
  rescued.process_sample(kJump);
  plain.process_sample(kJump);
  ASSERT_EQ(rescued.counters.rescues, 1u);
  ASSERT_EQ(rescued.counters.rescue_successes, 0u);
  ASSERT_EQ(plain.counters.rescues, 0u);
  for (std::size_t k = 0; k < ClipperCircuit::n; ++k) EXPECT_EQ(rescued.x[k], plain.x[k]) << "unknown " << k;
  EXPECT_EQ(rescued.history[0].v, plain.history[0].v);
  EXPECT_EQ(rescued.history[0].i, plain.history[0].i);
  EXPECT_EQ(rescued.failed_calls, plain.failed_calls);
}

struct ResetCase {
  const char* fact;
  double input;
  std::size_t poisoned;  // unknown a faulty fast solve leaves NaN in; n: none
};

const ResetCase reset_cases[] = {
    {"an infinite input", kInf, ClipperCircuit::n},
    {"a NaN input", kNaN, ClipperCircuit::n},
    {"a NaN left in the output", kJump, ClipperCircuit::o},
    {"a NaN left in an unknown other than the output", kJump, ClipperCircuit::s},
};

TEST(LimiterRecovery, ANonFiniteStateIsResetToTheSafeState) {
  for (const ResetCase& c : reset_cases) {
    SCOPED_TRACE(c.fact);
    ClipperCircuit e(kRate, EngineConfig{}, far_driver());
    quiet_start(e);
    e.fast_poisons = c.poisoned;
    const double y = e.process_sample(c.input);

    EXPECT_EQ(e.counters.resets, 1u);
    EXPECT_EQ(e.reset_calls, 1u);
    for (std::size_t k = 0; k < ClipperCircuit::n; ++k) EXPECT_EQ(e.x[k], e.safe_x[k]) << "unknown " << k;
    EXPECT_EQ(e.history[0].v, e.safe_history[0].v);
    EXPECT_EQ(e.history[0].i, e.safe_history[0].i);
    EXPECT_EQ(y, e.safe_x[ClipperCircuit::o]);
    EXPECT_EQ(e.last_input, 0.0);
    EXPECT_FALSE(e.prev_valid);
    EXPECT_FALSE(e.latch_valid);

    // The next sample goes on from the safe state like a fresh engine's first.
    e.fast_poisons = ClipperCircuit::n;
    ClipperCircuit fresh(kRate, EngineConfig{}, far_driver());
    EXPECT_NEAR(e.process_sample(0.03), fresh.process_sample(0.03), kSolved);
    EXPECT_EQ(e.counters.resets, 1u);
  }
}

// Where a non-number sits, and what it is, must not matter; the largest
// finite numbers are numbers.
TEST(LimiterRecovery, TheStateIsFiniteOnlyWhenEveryUnknownHistoryEntryAndTheInputIs) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr std::size_t kInput = ClipperCircuit::n, kVoltage = kInput + 1, kCurrent = kInput + 2;
  for (const double value : {kNaN, kInf, -kInf, kMax, -kMax, std::numeric_limits<double>::denorm_min()}) {
    for (std::size_t where = 0; where <= kCurrent; ++where) {
      SCOPED_TRACE(testing::Message() << "value " << value << " at " << where);
      ClipperCircuit e(kRate, EngineConfig{}, far_driver());
      ASSERT_TRUE(e.state_finite());
      if (where < ClipperCircuit::n) e.x[where] = value;
      if (where == kInput) e.last_input = value;
      if (where == kVoltage) e.history[0].v = value;
      if (where == kCurrent) e.history[0].i = value;
      EXPECT_EQ(e.state_finite(), std::isfinite(value));
    }
  }
}

TEST(LimiterRecovery, AFailedOperatingPointIsReplacedByHalfASecondOfSilence) {
  ClipperParts parts;
  parts.drive_window = -1.0;  // the driver row has no slope anywhere: DC Newton is singular
  constexpr double rate = 1024.0;  // h = 2^-10 s, so half a second is 512 samples exactly
  ClipperCircuit e(rate, EngineConfig{}, parts);
  EXPECT_FALSE(e.operating_point_converged);
  EXPECT_EQ(e.counters.samples, 512u);
  EXPECT_TRUE(e.state_finite());
  for (std::size_t k = 0; k < ClipperCircuit::n; ++k) EXPECT_EQ(e.safe_x[k], e.x[k]);
}

TEST(LimiterRecovery, EveryPathRunsWithoutAllocating) {
  ClipperCircuit sine(kRate);
  ClipperCircuit halving(kRate, EngineConfig{}, far_driver());
  halving.fast_available = false;
  EngineConfig unlimited;
  unlimited.fast_path = false;
  unlimited.sample_budget.reset();
  ClipperParts farther = far_driver();
  farther.drive = 4000.0;
  ClipperCircuit deepest(kRate, unlimited, farther);
  ClipperCircuit fast(kRate, EngineConfig{}, far_driver());
  ClipperCircuit rescue(kRate, capped(), far_driver());
  rescue.fast_available = false;
  ClipperCircuit ladder(kRate, capped(), far_driver(300.0));
  ladder.fast_available = false;
  ClipperCircuit last(kRate, capped(), far_driver(60.0));
  last.fast_available = false;
  ClipperCircuit poisoned(kRate, EngineConfig{}, far_driver());
  poisoned.fast_poisons = ClipperCircuit::o;
  ClipperCircuit infinite(kRate);

  {
    test::AllocGuard guard;
    for (std::size_t i = 0; i < 480; ++i) {
      sine.process_sample(2.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
    }
    halving.process_sample(kJump);
    deepest.process_sample(kJump);
    for (int i = 0; i < 66; ++i) fast.process_sample(kJump);
    rescue.process_sample(kJump);
    ladder.process_sample(kJump);
    last.process_sample(kJump);
    poisoned.process_sample(kJump);
    infinite.process_sample(kInf);
    EXPECT_EQ(guard.counts().total(), 0u);
  }
  EXPECT_GT(sine.counters.fast_steps, 0u);
  EXPECT_GT(sine.counters.latch_steps, 0u);
  EXPECT_GT(sine.counters.chord_hits, 0u);
  EXPECT_EQ(halving.counters.halvings, 1u);
  EXPECT_EQ(deepest.shortest_h, kStep / 8.0);
  EXPECT_EQ(fast.counters.fast_rescues, 1u);
  EXPECT_EQ(fast.counters.fast_steps, 64u);
  EXPECT_EQ(rescue.counters.rescue_successes, 1u);
  EXPECT_EQ(ladder.counters.homotopy_ladders, 1u);
  EXPECT_EQ(last.counters.last_resorts, 1u);
  EXPECT_EQ(poisoned.counters.resets, 1u);
  EXPECT_EQ(infinite.counters.resets, 1u);
}

}  // namespace
}  // namespace fusko::limiter
