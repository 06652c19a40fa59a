// The light memory's arithmetic on channels whose LED current and light state
// the test sets: filling and draining of the history level, the multiplier's
// 32-sample glide to its target, and the neutral states.
#include "devices/light_memory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "devices/opto_limiter.hpp"

namespace fusko::devices {
namespace {

// A channel whose light the test sets.
struct LitChannel {
  CellRecord record = cell_records[0];
  double current = 0.0;  // A
  double light = 0.1;
  double multiplier = 1.0;
  std::uint64_t resets = 0;

  double led_current() const noexcept { return current; }
  double light_state() const noexcept { return light; }
  const CellRecord& cell() const noexcept { return record; }
  std::uint64_t restarts() const noexcept { return resets; }
  void set_memory_multiplier(double m) noexcept { multiplier = m; }
};

// Runs `seconds` of samples at `rate`.
void run(LightMemory& memory, LitChannel& l, LitChannel& r, double rate, double seconds) {
  const auto samples = static_cast<std::size_t>(std::llround(rate * seconds));
  for (std::size_t n = 0; n < samples; ++n) memory.update(l, r);
}

TEST(LightMemory, TenMilliampsFillTheHistoryTowardsItsEquilibrium) {
  // The equilibrium of a steady current: (I/7200)/(I/7200 + 1/12600).
  struct Case {
    const char* fact;
    double ma;
    double level;
  };
  const Case cases[] = {
      {"10 mA hold the history at 0.9459", 10.0, (10.0 / 7200.0) / (10.0 / 7200.0 + 1.0 / 12600.0)},
      {"currents above 40 mA count as 40 mA", 100.0, (40.0 / 7200.0) / (40.0 / 7200.0 + 1.0 / 12600.0)},
      {"a dark LED leaves it at rest", 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_NEAR(light_memory::equilibrium(c.ma), c.level, 1e-15);
    // 320 Hz: one memory update per 0.1 s. The filling time constant at 10 mA
    // is 681 s, so after 5 hours (26 of them) the level has settled.
    constexpr double rate = 320.0;
    LitChannel left, right;
    LightMemory memory(rate, left);
    left.current = right.current = c.ma / 1000.0;
    run(memory, left, right, rate, 5.0 * 3600.0);
    // The discrete update settles where (1 − h)·I·dt·32/7200 = dt·32·h/12600,
    // i.e. at the same level; e^−26 of the approach is left, below 1e-9.
    EXPECT_NEAR(memory.history(0), c.level, 1e-9);
    EXPECT_NEAR(memory.history(1), c.level, 1e-9);
  }
  EXPECT_NEAR(light_memory::equilibrium(10.0), 0.945, 0.001);
}

TEST(LightMemory, TheHistoryDrainsWithATimeConstantOfThreeAndAHalfHours) {
  // One update per second: h ← h·(1 − 1/12600) per second.
  constexpr double rate = 32.0;
  LitChannel left, right;
  LightMemory memory(rate, left);
  left.current = right.current = 0.010;
  run(memory, left, right, rate, 4.0 * 3600.0);
  const double full = memory.history(0);
  ASSERT_GT(full, 0.9);
  left.current = right.current = 0.0;
  run(memory, left, right, rate, 12600.0);
  // (1 − 1/12600)^12600 = e^−1 · (1 − 4e-5): within 1e-4 of 1/e.
  EXPECT_NEAR(memory.history(0) / full, std::exp(-1.0), 1e-4);
}

TEST(LightMemory, TheMultiplierGlidesToItsTargetOverThirtyTwoSamples) {
  constexpr double rate = 48000.0;
  LitChannel left, right;
  LightMemory memory(rate, left);
  left.current = 0.010;
  left.light = 0.05;
  right.light = 0.05;
  for (int n = 0; n < 32; ++n) memory.update(left, right);
  ASSERT_EQ(memory.counter(), 0u);
  // The first block filled the left history by dt·(1 − h0)·(32·10 mA)/7200.
  const double h = light_memory::after_block(memory.h0(), 320.0, 1.0 / rate);
  EXPECT_EQ(memory.history(0), h);
  EXPECT_EQ(memory.history(1), light_memory::after_block(memory.h0(), 0.0, 1.0 / rate));
  const MemoryFit fit = *memory_fit_for(cell_records[0]);
  const double w = std::clamp(-std::log(0.05), fit[3], fit[4]);
  const double target = std::exp((fit[0] + fit[1] * w + fit[2] * w * w) * (memory.h0() - h));
  EXPECT_LT(target, 1.0);  // more light seen than at rest: less sensitive
  EXPECT_NEAR(light_memory::target(fit, memory.h0(), h, 0.05), target, 1e-15);
  for (int n = 1; n <= 32; ++n) {
    memory.update(left, right);
    // n steps of (target − 1)/32; rounding of n additions.
    EXPECT_NEAR(left.multiplier, 1.0 + n * (target - 1.0) / 32.0, 1e-15) << "sample " << n;
  }
  EXPECT_NEAR(left.multiplier, target, 1e-15);
}

TEST(LightMemory, NeutralWhereverTheMemoryDoesNotApply) {
  struct Case {
    const char* fact;
    std::size_t cell;
    bool enabled;
  };
  const Case cases[] = {
      {"NSL-32SR3 has no fit, memory on", 6, true},
      {"NSL-32SR3S has no fit, memory on", 7, true},
      {"VTL5C3 with the memory switched off", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    LitChannel left, right;
    left.record = right.record = cell_records[c.cell];
    LightMemory memory(48000.0, left);
    memory.set_enabled(c.enabled, left, right);
    left.current = right.current = 0.012;
    left.light = right.light = 0.3;
    run(memory, left, right, 48000.0, 2.0);
    EXPECT_EQ(left.multiplier, 1.0);
    EXPECT_EQ(right.multiplier, 1.0);
    EXPECT_EQ(memory.history(0), memory.h0());
  }
}

TEST(LightMemory, ACellChangeASwitchOffAndARestartStartFromNeutral) {
  struct Case {
    const char* fact;
    int action;  // 0 cell change, 1 off, 2 off and on, 3 a channel restarted
  };
  const Case cases[] = {
      {"a cell change takes the new fit and clears the memory", 0},
      {"switching off clears it and holds the multipliers at 1", 1},
      {"switching on again starts from neutral", 2},
      {"a channel back at its safe state has forgotten its light", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    LitChannel left, right;
    LightMemory memory(48000.0, left);
    left.current = right.current = 0.012;
    left.light = right.light = 0.01;
    run(memory, left, right, 48000.0, 60.0);
    ASSERT_LT(left.multiplier, 1.0);
    ASSERT_GT(memory.history(0), memory.h0());
    switch (c.action) {
      case 0:
        left.record = right.record = cell_records[1];
        memory.cell_changed(left, right);
        EXPECT_EQ(*memory.fit(), *memory_fit_for(cell_records[1]));
        break;
      case 1: memory.set_enabled(false, left, right); break;
      case 2:
        memory.set_enabled(false, left, right);
        memory.set_enabled(true, left, right);
        break;
      case 3:
        ++right.resets;
        memory.update(left, right);
        break;
    }
    EXPECT_EQ(left.multiplier, 1.0);
    EXPECT_EQ(right.multiplier, 1.0);
    for (std::size_t ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(memory.history(ch), memory.h0());
      EXPECT_EQ(memory.multiplier(ch), 1.0);
      EXPECT_EQ(memory.step(ch), 0.0);
    }
    EXPECT_LE(memory.counter(), 1u);  // the restart case has run one sample since
    if (c.action == 1) {
      run(memory, left, right, 48000.0, 1.0);
      EXPECT_EQ(left.multiplier, 1.0);
    }
  }
}

TEST(LightMemory, TheRestLevelComesFromTheLeftChannelsOperatingPoint) {
  const OptoLimiter left(48000.0, threshold_voltage_for(-21.2), cell_records[0]);
  const LightMemory memory(48000.0, left);
  // At rest the LED carries only leakage (tens of pA): the rest level is tiny but not zero.
  EXPECT_EQ(memory.h0(), light_memory::equilibrium(1000.0 * left.led_current()));
  EXPECT_GT(memory.h0(), 0.0);
  EXPECT_LT(memory.h0(), 1e-6);
}

}  // namespace
}  // namespace fusko::devices
