#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "processor/chain_harness.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::processor {
template class SignalChain<test::TestDevices>;

namespace {
using test::ChainHarness;
using test::noise;

TEST(SignalChain, ReportedLatencyDependsOnlyOnTheRate) {
  struct Case {
    const char* fact;
    double rate;
    std::uint32_t latency;
  } cases[] = {
      {"44.1 kHz: 45 + 5", 44100, 50}, {"48 kHz: 45 + 5", 48000, 50},   {"88.2 kHz: 79 + 9", 88200, 88},
      {"96 kHz: 79 + 10", 96000, 89},  {"176.4 kHz: 181 + 18", 176400, 199}, {"192 kHz: 181 + 20", 192000, 201},
      {"1 kHz: 50 + 0", 1000, 50},     {"11.025 kHz: 49 + 1", 11025, 50},   {"768 kHz: 793 + 80", 768000, 873},
      {"3.2 MHz: 3241 + 333", 3.2e6, 3574},
  };
  for (const auto& c : cases) {
    for (const float os : {0.0f, 1.0f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << c.fact << ", os " << os);
      ChainHarness h;
      h.params.os.set_value(os);
      h.build(c.rate);
      EXPECT_EQ(h.chain->latency(), c.latency);
      EXPECT_GT(h.chain->ring_size(), c.latency) << "the rings hold the longest delay";
      EXPECT_EQ(h.chain->running_oversampling(), static_cast<std::uint8_t>(os));
    }
  }
}

// Just below an octave edge the rate's float copy lies on the edge, in the
// next band: the modes follow the rate the host gave, whatever setting.
TEST(SignalChain, ModesFollowTheHostsRateJustBelowABandEdge) {
  for (const double rate : {8249.9999999, 527999.99999, 1055999.99999, 2111999.9999}) {
    ASSERT_EQ(static_cast<double>(static_cast<float>(rate)), std::ceil(rate)) << "the float copy is on the edge";
    for (const float os : {0.0f, 1.0f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, os " << os);
      ChainHarness h;
      h.params.os.set_value(os);
      h.build(rate);
      EXPECT_EQ(h.chain->oversampler(0).mode(), oversampling_mode_index(static_cast<int>(os), rate));
      EXPECT_EQ(h.chain->latency(), chain_latency(rate).total);
      EXPECT_EQ(h.chain->preamp(0).rate(),
                static_cast<float>(internal_rate(rate, oversampling_mode_index(static_cast<int>(os), rate))));
    }
  }
}

// With MIX at 0 or POWER off the output is the input delayed by exactly D.
TEST(SignalChain, DryPathIsTheInputDelayedByTheLatency) {
  struct Case {
    const char* fact;
    double rate;
    float mix;
    bool power;
  } cases[] = {
      {"MIX 0 at 48 kHz", 48000, 0.0f, true},
      {"MIX 0 at 96 kHz", 96000, 0.0f, true},
      {"POWER off at 44.1 kHz", 44100, 0.785f, false},
      {"POWER off at 192 kHz", 192000, 1.0f, false},
      {"MIX 0 at 1 kHz", 1000, 0.0f, true},
      {"MIX 0 at 12345.678 Hz", 12345.678, 0.0f, true},
      {"POWER off at 768 kHz: a ring of 1024", 768000, 1.0f, false},
      {"MIX 0 at 3.2 MHz: a ring of 4096", 3.2e6, 0.0f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    ChainHarness h;
    h.params.mix.set_value(c.mix);
    h.params.power.set_value(c.power ? 1.0 : 0.0);
    h.build(c.rate);
    const auto l = noise(9000, 1);
    const auto r = noise(9000, 2);
    h.run(l, r, 100);
    const std::uint32_t d = h.chain->latency();
    for (std::size_t i = 0; i < l.size(); ++i) {
      const float el = i >= d ? l[i - d] : 0.0f;
      const float er = i >= d ? r[i - d] : 0.0f;
      ASSERT_EQ(h.out_l[i], el) << "sample " << i;
      ASSERT_EQ(h.out_r[i], er) << "sample " << i;
    }
  }
}

TEST(SignalChain, PowerSwitchRampsOverTenMilliseconds) {
  ChainHarness h;
  h.params.mix.set_value(1.0);
  h.build(48000);
  const auto l = noise(2000, 3);
  h.run(l, l, 500);  // warm up with power on
  h.params.power.set_value(0.0);
  const auto l2 = noise(1000, 4);
  h.run(l2, l2, 1000);
  const std::uint32_t d = h.chain->latency();
  // 100/fs per sample: off after 480 samples (a few more for float accumulation).
  for (std::size_t i = 485; i < l2.size(); ++i) {
    const float dry = i >= d ? l2[i - d] : l[l.size() + i - d];
    ASSERT_EQ(h.out_l[i], dry) << "sample " << i;
  }
  EXPECT_NE(h.out_l[100], (100 >= d ? l2[100 - d] : l[l.size() + 100 - d])) << "still ramping at 100 samples";
}

// A NaN or Inf in the main input enters as silence and poisons nothing.
TEST(SignalChain, NonFiniteMainInputIsTakenAsSilence) {
  for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    SCOPED_TRACE(bad);
    ChainHarness poisoned, clean;
    poisoned.build(48000);
    clean.build(48000);
    auto l = noise(3000, 5);
    auto l0 = l;
    l[700] = bad;
    l0[700] = 0.0f;
    poisoned.run(l, l, 128);
    clean.run(l0, l0, 128);
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_TRUE(std::isfinite(poisoned.out_l[i])) << i;
      ASSERT_EQ(poisoned.out_l[i], clean.out_l[i]) << i;
    }
  }
}

TEST(SignalChain, NonFiniteLimiterOutputBecomesSilenceOnThatSample) {
  ChainHarness h;
  h.params.mix.set_value(1.0);
  h.params.output.set_value(0.0);
  h.build(48000);
  test::RecordingLimiter::emit_nan = true;
  const auto l = noise(2000, 6);
  h.run(l, l);
  test::RecordingLimiter::emit_nan = false;
  for (std::size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(h.out_l[i])) << i;
  // MIX 1: the wet part is silent, so the output is silent once the dry delay has passed.
  EXPECT_EQ(h.out_l[1500], 0.0f);
}

TEST(SignalChain, SidechainIsSanitisedDelayedAndDrivesBothChannelsWhenMono) {
  struct Case {
    const char* fact;
    float sample;
    double expected_drive;  // before the input gain
  } cases[] = {
      {"infinity is treated as 0", INFINITY, 0.0},
      {"NaN is treated as 0", std::nanf(""), 0.0},
      {"20 is treated as 8", 20.0f, 8.0},
      {"-20 is treated as -8", -20.0f, -8.0},
      {"0.5 passes", 0.5f, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    ChainHarness h;
    h.params.ext.set_value(1.0);
    h.params.input.set_value(0.0);  // gIn = 1
    h.build(48000);
    const std::size_t n = 200;
    std::vector<float> main(n, 0.0f);
    std::vector<float> side(n, 0.0f);
    side[10] = c.sample;
    // Stop exactly when the sample reaches the limiter: Los = 45 samples later.
    std::vector<float> head(main.begin(), main.begin() + 10 + 45 + 1);
    std::vector<float> side_head(side.begin(), side.begin() + 10 + 45 + 1);
    h.run(head, head, 256, {&side_head});  // mono aux
    EXPECT_DOUBLE_EQ(h.chain->limiter(0).last_drive(), c.expected_drive * 2.87);
    EXPECT_DOUBLE_EQ(h.chain->limiter(1).last_drive(), c.expected_drive * 2.87);
  }
}

TEST(SignalChain, ExternalModeWithoutAuxScalesByTheDarkCellDivider) {
  ChainHarness h;
  h.params.ext.set_value(1.0);
  h.params.mix.set_value(1.0);
  h.build(48000);
  test::RecordingLimiter::conductance = 1e-7;
  const auto l = noise(3000, 7, 0.01f);
  h.run(l, l);
  for (std::size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(h.out_l[i]));
  EXPECT_EQ(h.chain->limiter(0).last_drive(), 0.0) << "no aux: the limiter is driven by silence";
}

TEST(SignalChain, ThresholdChangesBelowAHundredthOfADecibelDoNotReachTheLimiter) {
  ChainHarness h;
  h.build(48000);
  const std::vector<float> z(3000, 0.0f);
  h.params.thresh.set_value(-21.2 + 0.005);
  h.run(z, z);
  EXPECT_EQ(h.chain->limiter(0).threshold_calls(), 0);

  h.params.thresh.set_value(-12.0);
  h.run(z, z);
  EXPECT_GT(h.chain->limiter(0).threshold_calls(), 0);
  EXPECT_EQ(h.chain->limiter(0).threshold_calls(), h.chain->limiter(1).threshold_calls());
  // The last value applied lies within the hysteresis of the target.
  const double applied_db = 20.0 * std::log10(h.chain->limiter(0).threshold_voltage() / 30.0) - 6.0;
  EXPECT_NEAR(applied_db, -12.0, 0.0101);
}

TEST(SignalChain, TrimMovesInThirtyTwoSampleStepsAndLandsOnItsTarget) {
  ChainHarness h;
  h.build(48000);
  const std::vector<float> z(80000, 0.0f);  // ~1900 steps of 32 samples reach 1e-4
  h.params.trim.set_value(0.1);
  int calls_before = h.chain->preamp(0).settings_calls();
  // The first step comes when the write position reaches 32.
  std::vector<float> z31(31, 0.0f);
  h.run(z31, z31);
  EXPECT_EQ(h.chain->preamp(0).settings_calls(), calls_before);
  std::vector<float> z1(1, 0.0f);
  h.run(z1, z1);
  EXPECT_EQ(h.chain->preamp(0).settings_calls(), calls_before + 1) << "first step at position 32";
  EXPECT_LT(h.chain->current_trim(), 0.5f);
  EXPECT_GT(h.chain->current_trim(), 0.1f);

  h.run(z, z);
  EXPECT_EQ(h.chain->current_trim(), 0.1f) << "snaps to the target within 0.0001";
  const int calls_at_target = h.chain->preamp(0).settings_calls();
  h.run(z, z);
  EXPECT_EQ(h.chain->preamp(0).settings_calls(), calls_at_target) << "no steps once there";
  for (std::size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(static_cast<float>(h.chain->preamp(k).settings().trim), 0.1f);
}

// At 3.2 MHz a step of the glide towards 0.6 rounds to nothing 4.4e-4 short
// of it (the step is 6.7e-5 of the distance, half an ulp there is 3e-8): the
// glide still ends on its target and stops.
TEST(SignalChain, TrimGlideEndsOnItsTargetAtTheHighestRate) {
  ChainHarness h;
  h.build(3.2e6);
  h.params.trim.set_value(0.6);
  const std::vector<float> z(3'200'000, 0.0f);  // 100000 steps: 0.1 shrinks below 4.4e-4 after 81000
  h.run(z, z, 4096);
  EXPECT_EQ(h.chain->current_trim(), 0.6f);
  const int calls_at_target = h.chain->preamp(0).settings_calls();
  const std::vector<float> more(4096, 0.0f);
  h.run(more, more, 4096);
  EXPECT_EQ(h.chain->preamp(0).settings_calls(), calls_at_target) << "no steps once there";
}

// A quiet 1 kHz tone through identity devices: the 20 Hz high-pass and the
// 8 Hz DC blocker pass it with the same gain at every rate. Above 384 kHz a
// single-precision high-pass would not: its poles land on or beyond the unit
// circle and a small offset grows without bound.
TEST(SignalChain, TheWetPathsGainAtOneKilohertzIsTheSameAtEveryRate) {
  auto wet_rms = [](double rate) {
    ChainHarness h;
    h.params.mix.set_value(1.0);
    h.build(rate);
    const auto n = static_cast<std::size_t>(rate * 0.25);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
      x[i] = 1e-3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate)) + 1e-4f;
    h.run(x, x, 4096);
    // The last 50 ms, 50 whole cycles.
    const auto window = static_cast<std::size_t>(rate * 0.05);
    double sum = 0.0;
    for (std::size_t i = n - window; i < n; ++i) sum += double{h.out_l[i]} * h.out_l[i];
    return std::sqrt(sum / static_cast<double>(window));
  };
  const double reference = wet_rms(48000.0);
  ASSERT_GT(reference, 1e-5);
  for (const double rate : {1000.0, 384000.0, 768000.0, 1.6e6, 3.2e6}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    // The high-pass and the blocker differ from their analogue response by
    // the bilinear warping at 1 kHz, 0.2 % at 48 kHz and less above; at
    // 1 kHz a 1 kHz tone is beyond Nyquist, so only the high rates compare.
    if (rate < 2000.0) {
      EXPECT_TRUE(std::isfinite(wet_rms(rate)));
      continue;
    }
    EXPECT_NEAR(wet_rms(rate) / reference, 1.0, 0.01);
  }
}

TEST(SignalChain, MetersAreZeroForSilenceAndPublishTheLampCurrent) {
  ChainHarness h;
  h.build(48000);
  const std::vector<float> z(1000, 0.0f);
  h.run(z, z);
  EXPECT_EQ(h.meters.gain_reduction_db.load(), 0.0f);
  EXPECT_FLOAT_EQ(h.meters.lamp_current_ma.load(), 4.0f);  // 1000 × 0.004 A from the double
}

// A limiter that halves its drive is metered as about -6 dB of gain reduction,
// whatever POWER says, and a device change's fade shows in the meter.
TEST(SignalChain, GainReductionMetersTheLimiterEvenWithPowerOff) {
  for (const bool power : {true, false}) {
    SCOPED_TRACE(power ? "power on" : "power off");
    ChainHarness h;
    h.params.power.set_value(power ? 1.0 : 0.0);
    h.build(48000);
    test::RecordingLimiter::gain = 0.5;
    std::vector<float> tone(9600);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.05f * std::sin(0.13f * static_cast<float>(i));
    h.run(tone, tone);
    test::RecordingLimiter::gain = 1.0;
    // 20·log10(0.5) = -6.02 dB; the DC blocker and high-pass move a 1 kHz tone by far less than 0.1 dB.
    EXPECT_NEAR(h.meters.gain_reduction_db.load(), -6.02f, 0.1f);
  }
}

TEST(SignalChain, DeviceChangeFadeShowsInTheGainReduction) {
  RebuildSlot<test::RecordingPreamp> slot;  // no worker answers: the wet path waits in silence
  ChainHarness h;
  h.build(48000, {&slot, nullptr});
  std::vector<float> tone(4800);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.05f * std::sin(0.13f * static_cast<float>(i));
  h.run(tone, tone);
  const float steady = h.meters.gain_reduction_db.load();
  h.params.caps.set_value(0);
  h.run(tone, tone);  // 5 ms fade, then 95 ms of silent wet signal: the 30 ms average falls by ~14 dB
  EXPECT_LT(h.meters.gain_reduction_db.load(), steady - 10.0f) << "the wet signal fades, the pre-limiter one does not";
}

TEST(SignalChain, GainReductionStaysFiniteAtAnOnsetAfterSilence) {
  ChainHarness h;
  h.params.mix.set_value(1.0);
  h.build(48000);
  test::RecordingLimiter::emit_nan = true;  // the wet path is silent: output average stays 0
  const auto loud = noise(2000, 11, 0.9f);
  h.run(loud, loud, 64);
  test::RecordingLimiter::emit_nan = false;
  EXPECT_EQ(h.meters.gain_reduction_db.load(), min_gain_reduction_db) << "floored, never -inf";
}

TEST(SignalChain, CellAndLightMemoryChangesReachTheMemoryAtTheBlockStart) {
  ChainHarness h;
  h.build(48000);
  const std::vector<float> z(64, 0.0f);
  h.run(z, z);
  EXPECT_EQ(h.chain->light_memory().cell_changes, 0);
  EXPECT_EQ(h.chain->light_memory().switches, 0);
  h.params.cell.set_value(6);
  h.params.lmem.set_value(0);
  h.run(z, z);
  h.run(z, z);
  EXPECT_EQ(h.chain->light_memory().cell_changes, 1);
  EXPECT_EQ(h.chain->light_memory().switches, 1);
  EXPECT_FALSE(h.chain->light_memory().enabled);
  EXPECT_EQ(h.chain->limiter(1).cell(), devices::cell_records[6]);
  h.params.lmem.set_value(1);
  h.run(z, z);
  EXPECT_TRUE(h.chain->light_memory().enabled);
  EXPECT_EQ(h.chain->light_memory().updates, 4 * 64) << "one memory update per sample";
}

TEST(SignalChain, ProcessAllocatesAndLocksNothing) {
  ChainHarness h;
  h.params.ext.set_value(0.0);
  h.build(48000);
  const auto l = noise(4096, 8);
  std::vector<float> side = noise(4096, 9);
  h.run(l, l);  // first touch outside the guard
  fusko::test::AllocGuard g;
  h.params.caps.set_value(9);
  h.params.trim.set_value(0.3);
  h.params.thresh.set_value(-30);
  h.params.os.set_value(2);
  h.run(l, l, 64);
  h.params.ext.set_value(1.0);
  h.run(l, l, 1, {&side, &side});
  EXPECT_EQ(g.counts().allocations, 0u);
  EXPECT_EQ(g.counts().frees, 0u);
  EXPECT_EQ(g.counts().locks, 0u);
}

}  // namespace
}  // namespace fusko::processor
