// Audio as validating hosts feed it: every activatable sample rate including
// fractional ones, maximum block sizes from 1 to 16384 with random sizes per
// call, hostile signals, dense parameter events and random parameter sets.
// Whatever comes in, what goes out is finite, free of subnormals and no
// louder than the larger of the input and the output stage's ceiling, and
// process allocates, frees and locks nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "clap_fixture.hpp"
#include "host_run.hpp"
#include "signals.hpp"

namespace fusko::test::validator {
namespace {

using clap::FakeHost;
using clap::host_param_id;
using clap::PluginInstance;

// out = dry + (wet - dry)·mix, then dry + (out - dry)·power, both weights in
// 0 … 1: a blend never leaves the range of its two ends. One float rounding
// of each of the two blends may add an ulp or two: 1e-6 relative.
float output_bound(float input_peak) { return std::max(input_peak, wet_ceiling) * (1.0f + 1e-6f); }

void expect_clean(const RunResult& r, float input_peak) {
  const OutputReport rep = inspect(r.out);
  EXPECT_EQ(rep.non_finite, 0u) << rep.describe();
  EXPECT_EQ(rep.subnormal, 0u) << rep.describe();
  EXPECT_LE(rep.peak, output_bound(input_peak)) << rep.describe();
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.guard.total(), 0u) << r.guard.allocations << " allocations, " << r.guard.frees << " frees, "
                                 << r.guard.locks << " locks in process";
}

std::size_t first_difference(const Planes& a, const Planes& b) {
  for (std::size_t i = 0; i < std::min(a.frames(), b.frames()); ++i)
    if (a.l[i] != b.l[i] || a.r[i] != b.r[i]) return i;
  return a.frames() == b.frames() ? static_cast<std::size_t>(-1) : std::min(a.frames(), b.frames());
}
constexpr std::size_t no_difference = static_cast<std::size_t>(-1);

// Oversampler latency by rate (that of the slowest mode usable there), plus
// the capsule alignment of 5 samples at 48 kHz.
std::uint32_t expected_latency(double rate) {
  std::uint32_t los = 0;
  if (rate >= 16000.0 && rate <= 384000.0)
    los = rate < 66000.0 ? 45u : rate < 132000.0 ? 79u : 181u;
  else if (rate < 8250.0)
    los = 50;  // 8 to 256 times up: a long stage and up to seven short ones
  else if (rate < 16000.0)
    los = 49;  // 4 to 16 times up
  else if (rate < 528000.0)
    los = 385;  // down to an eighth: two short stages and the long one
  else if (rate < 1056000.0)
    los = 793;  // a 16th
  else if (rate < 2112000.0)
    los = 1609;  // a 32nd
  else
    los = 3241;  // a 64th
  return los + static_cast<std::uint32_t>(std::lround(rate * 5.0 / 48000.0));
}

TEST(ValidatorClapAudio, EveryRateFrom1kTo3M2IsServedOrCleanlyRefused) {
  struct Case {
    const char* fact;
    double rate;
    bool accepted;
  };
  const Case cases[] = {
      {"a hair below 1 kHz is below the range", 999.999, false},
      {"1 kHz, the lowest rate", 1000.0, true},
      {"1234.5678 Hz", 1234.5678, true},
      {"2 kHz", 2000.0, true},
      {"8 kHz (telephone)", 8000.0, true},
      {"11.025 kHz", 11025.0, true},
      {"12345.678 Hz", 12345.678, true},
      {"a hair below 16 kHz", 15999.999, true},
      {"16 kHz", 16000.0, true},
      {"22.05 kHz", 22050.0, true},
      {"32 kHz", 32000.0, true},
      {"44.1 kHz", 44100.0, true},
      {"44100.5 Hz, a fractional rate", 44100.5, true},
      {"47999.99 Hz, a drifting clock", 47999.99, true},
      {"65999.5 Hz, just below the 2x family", 65999.5, true},
      {"88.2 kHz", 88200.0, true},
      {"96000.25 Hz", 96000.25, true},
      {"131999.9 Hz, just below the 4x family", 131999.9, true},
      {"176.4 kHz", 176400.0, true},
      {"352.8 kHz", 352800.0, true},
      {"384 kHz", 384000.0, true},
      {"a hair above 384 kHz", 384000.001, true},
      {"384001 Hz", 384001.0, true},
      {"705.6 kHz", 705600.0, true},
      {"768 kHz", 768000.0, true},
      {"768001 Hz", 768001.0, true},
      {"1 MHz", 1.0e6, true},
      {"1234567 Hz", 1234567.0, true},
      {"1.6 MHz", 1.6e6, true},
      {"3.2 MHz, the highest rate", 3.2e6, true},
      {"a hair above 3.2 MHz is above the range", 3200000.001, false},
      {"zero is refused", 0.0, false},
      {"NaN is refused", std::nan(""), false},
      {"infinity is refused", HUGE_VAL, false},
      {"a negative rate is refused", -48000.0, false},
  };
  FakeHost host;
  PluginInstance inst(host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    ASSERT_EQ(inst.activate(c.rate, 512), c.accepted);
    if (!c.accepted) {
      // A refusal leaves nothing half-made: processing is an error, not a crash.
      clap::ProcessBuffers buf(16);
      EXPECT_EQ(inst.process(buf.make(16, nullptr, nullptr)), CLAP_PROCESS_ERROR);
      continue;
    }
    EXPECT_EQ(inst.latency()->get(inst.plugin()), expected_latency(c.rate));
    ASSERT_TRUE(inst.start());
    // 2048 frames: a short run at every rate (0.6 ms at 3.2 MHz, 2 s at 1 kHz).
    const Planes in = make_signal(Signal::random_full_scale, c.rate, 2048, 7);
    const RunResult r = run(inst, in, {}, HostRun{512, false, nullptr, random_blocks(512, 11)});
    expect_clean(r, peak_of(in));
    inst.deactivate();
  }
}

// Telephone, odd and DSD-editing rates: a tone comes out finite, bounded and
// audible, and with MIX at 0 it is the input delayed by exactly the latency
// the plug-in reports, sample for sample.
TEST(ValidatorClapAudio, TonesAtLowOddAndVeryHighRatesComeOutDelayedByTheReportedLatency) {
  const double rates[] = {1000.0, 1234.5678, 8000.0, 11025.0, 12345.678, 384001.0, 705600.0, 1234567.0, 1.6e6, 3.2e6};
  for (const double rate : rates) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(clap::rate_name(rate) + (dry ? ", MIX 0" : ", defaults"));
      FakeHost host;
      PluginInstance inst(host);
      if (dry) inst.flush_set("mix", 0.0);
      ASSERT_TRUE(inst.activate(rate, 512));
      const std::uint32_t d = inst.latency()->get(inst.plugin());
      EXPECT_EQ(d, expected_latency(rate));
      ASSERT_TRUE(inst.start());
      // The latency and then 20 ms (at least 400 samples) of tone.
      const std::size_t frames = d + std::max<std::size_t>(400, static_cast<std::size_t>(rate * 0.02));
      const clap::Stereo in = clap::tones(rate, frames);
      const clap::Stereo out = clap::render(inst, in);
      const OutputReport rep = inspect(Planes{out.l, out.r});
      EXPECT_EQ(rep.non_finite, 0u) << rep.describe();
      EXPECT_LE(rep.peak, output_bound(0.3f)) << rep.describe();
      if (dry) {
        for (std::size_t i = 0; i < frames; ++i) {
          ASSERT_EQ(out.l[i], i >= d ? in.l[i - d] : 0.0f) << "sample " << i;
          ASSERT_EQ(out.r[i], i >= d ? in.r[i - d] : 0.0f) << "sample " << i;
        }
      } else {
        double energy = 0.0;
        for (std::size_t i = d; i < frames; ++i) energy += double{out.l[i]} * out.l[i] + double{out.r[i]} * out.r[i];
        // Tones of 0.3 at the defaults come out near -10 dBFS; -40 dBFS
        // would mean the wet path had gone silent.
        EXPECT_GT(std::sqrt(energy / (2.0 * static_cast<double>(frames - d))), 0.01);
      }
    }
  }
}

// The chain runs sample by sample, so neither the maximum a host announces
// nor the sizes it then uses may change a single output sample.
TEST(ValidatorClapAudio, MaximumBlockSizesFrom1To16384WithRandomSizesGiveTheSameSamples) {
  constexpr double rate = 48000.0;
  constexpr std::size_t frames = 9600;  // 0.2 s: several calls even at the largest maximum
  const Planes in = make_signal(Signal::random_full_scale, rate, frames, 3);
  Planes reference;
  {
    FakeHost host;
    PluginInstance inst(host);
    ASSERT_TRUE(inst.activate(rate, 512));
    ASSERT_TRUE(inst.start());
    reference = run(inst, in, {}, HostRun{512, false, nullptr, {}}).out;
  }
  const std::uint32_t maxima[] = {1, 3, 17, 100, 1000, 4097, 16384};
  for (const std::uint32_t max : maxima) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE("maximum " + std::to_string(max) + (in_place ? ", in place" : ", separate buffers"));
      FakeHost host;
      PluginInstance inst(host);
      ASSERT_TRUE(inst.activate(rate, max, 1));
      ASSERT_TRUE(inst.start());
      const RunResult r = run(inst, in, {}, HostRun{max, in_place, nullptr, random_blocks(max, max + (in_place ? 1u : 0u))});
      expect_clean(r, peak_of(in));
      EXPECT_EQ(first_difference(r.out, reference), no_difference);
      if (max <= 17) break;  // tiny calls: in place and not differ in nothing the plug-in sees
    }
  }
}

TEST(ValidatorClapAudio, HostileSignalsGiveFiniteBoundedOutputWithoutSubnormals) {
  constexpr double rate = 48000.0;
  constexpr std::size_t frames = 4800;  // 0.1 s
  struct Case {
    const char* fact;
    Signal main;
    Signal side;
    bool external;  // the sidechain keys the limiter
  };
  const Case cases[] = {
      {"random full-scale audio", Signal::random_full_scale, Signal::silence, false},
      {"silence stays free of subnormals", Signal::silence, Signal::silence, false},
      {"subnormal input is flushed, never passed on", Signal::subnormal, Signal::silence, false},
      {"full-scale square waves", Signal::square_full_scale, Signal::silence, false},
      {"+-8 square waves on the main input", Signal::square_plus_minus_8, Signal::silence, false},
      {"a +-8 sidechain keying the limiter", Signal::random_full_scale, Signal::square_plus_minus_8, true},
      {"a subnormal sidechain keying the limiter", Signal::square_full_scale, Signal::subnormal, true},
      {"a +-8 sidechain while the limiter listens to the main input", Signal::random_full_scale,
       Signal::square_plus_minus_8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    FakeHost host;
    PluginInstance inst(host);
    inst.flush_set("ext", c.external ? 1.0 : 0.0);
    ASSERT_TRUE(inst.activate(rate, 256));
    ASSERT_TRUE(inst.start());
    const Planes in = make_signal(c.main, rate, frames, 5);
    const Planes side = make_signal(c.side, rate, frames, 6);
    const RunResult r = run(inst, in, {}, HostRun{256, false, &side, random_blocks(256, 2)});
    expect_clean(r, peak_of(in));
  }
}

// A value on every parameter in turn, every `interval` samples, at random
// offsets inside the calls: the block cut must not matter, so a render in
// calls of 64 and one in calls of 4096 agree sample for sample.
TEST(ValidatorClapAudio, ParameterEventsEvery1To1000SamplesLandOnTheirSamples) {
  constexpr double rate = 48000.0;
  constexpr std::size_t all_frames = 4800;
  FakeHost info_host;
  PluginInstance info_inst(info_host);
  const clap_plugin_params_t* params = info_inst.params();
  std::vector<clap_param_info_t> infos(params->count(info_inst.plugin()));
  for (std::uint32_t i = 0; i < infos.size(); ++i) ASSERT_TRUE(params->get_info(info_inst.plugin(), i, &infos[i]));

  const Planes all_in = make_signal(Signal::random_full_scale, rate, all_frames, 9);
  for (const std::uint32_t interval : {1u, 10u, 100u, 1000u}) {
    SCOPED_TRACE("an event every " + std::to_string(interval) + " samples");
    // Offline, every capsule, supply and oversampling event rebuilds the
    // preamps on the spot: the densest patterns get a shorter run.
    const std::size_t frames = interval == 1 ? 600 : interval == 10 ? 2400 : all_frames;
    const Planes in{{all_in.l.begin(), all_in.l.begin() + static_cast<std::ptrdiff_t>(frames)},
                    {all_in.r.begin(), all_in.r.begin() + static_cast<std::ptrdiff_t>(frames)}};
    Rng rng(interval);
    std::vector<ParamEvent> events;
    for (std::uint32_t t = 0, k = 0; t < frames; t += interval, ++k) {
      const clap_param_info_t& p = infos[k % infos.size()];
      double v = std::uniform_real_distribution<double>(p.min_value, p.max_value)(rng);
      if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0) v = std::round(v);
      events.push_back({t, p.id, v});
    }
    Planes outs[2];
    const std::uint32_t blocks[2] = {64, 4096};
    for (int k = 0; k < 2; ++k) {
      FakeHost host;
      PluginInstance inst(host);
      ASSERT_TRUE(inst.render()->set(inst.plugin(), CLAP_RENDER_OFFLINE));  // device changes in the audio's own time
      ASSERT_TRUE(inst.activate(rate, blocks[k]));
      ASSERT_TRUE(inst.start());
      const RunResult r = run(inst, in, events, HostRun{blocks[k], false, nullptr, {}});
      expect_clean(r, peak_of(in));
      outs[k] = r.out;
    }
    EXPECT_EQ(first_difference(outs[0], outs[1]), no_difference);
  }
}

// Random values for all thirteen parameters at once, held for a few blocks,
// many times over, in real-time mode so that the capsule, supply and
// oversampling changes go through the background rebuild.
TEST(ValidatorClapAudio, RandomParameterSetsOverSeveralBlocksEach) {
  constexpr double rate = 48000.0;
  constexpr std::uint32_t block = 256;
  constexpr int sets = 40;
  constexpr int blocks_per_set = 3;
  FakeHost host;
  PluginInstance inst(host);
  const clap_plugin_params_t* params = inst.params();
  std::vector<clap_param_info_t> infos(params->count(inst.plugin()));
  for (std::uint32_t i = 0; i < infos.size(); ++i) ASSERT_TRUE(params->get_info(inst.plugin(), i, &infos[i]));
  ASSERT_EQ(infos.size(), 13u);

  Rng rng(2024);
  std::vector<ParamEvent> events;
  std::vector<std::size_t> order(infos.size());
  for (int s = 0; s < sets; ++s) {
    // A new permutation each time: the order of values within one sample varies.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    const auto t = static_cast<std::uint32_t>(s * blocks_per_set * block);
    for (const std::size_t i : order) {
      const clap_param_info_t& p = infos[i];
      double v = std::uniform_real_distribution<double>(p.min_value, p.max_value)(rng);
      if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0) v = std::round(v);
      events.push_back({t, p.id, v});
    }
  }
  const std::size_t frames = std::size_t{sets} * blocks_per_set * block;
  const Planes in = make_signal(Signal::random_full_scale, rate, frames, 4);
  const Planes side = make_signal(Signal::square_full_scale, rate, frames, 4);
  ASSERT_TRUE(inst.activate(rate, block));
  ASSERT_TRUE(inst.start());
  const RunResult r = run(inst, in, events, HostRun{block, false, &side, {}});
  expect_clean(r, peak_of(in));
  // Each set is in force afterwards: the last values are what the plug-in reports.
  for (std::size_t k = events.size() - infos.size(); k < events.size(); ++k) {
    double v = std::nan("");
    ASSERT_TRUE(params->get_value(inst.plugin(), events[k].id, &v));
    // Values are held as 32-bit floats: half an ulp of 40 is 1.9e-6.
    EXPECT_NEAR(v, events[k].value, 4e-6) << "parameter " << events[k].id;
  }
}

// Resets at random moments during a run with random block sizes: what
// follows each reset is what a freshly activated instance gives.
TEST(ValidatorClapAudio, ResetAtAnyMomentForgetsEverything) {
  constexpr double rate = 48000.0;
  constexpr std::size_t frames = 3000;
  const Planes in = make_signal(Signal::square_full_scale, rate, frames, 8);
  FakeHost host;
  PluginInstance inst(host);
  ASSERT_TRUE(inst.activate(rate, 700));
  ASSERT_TRUE(inst.start());
  const Planes fresh = run(inst, in, {}, HostRun{700, false, nullptr, {}}).out;
  const Planes noise = make_signal(Signal::random_full_scale, rate, 1777, 12);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("reset " + std::to_string(k + 1));
    (void)run(inst, noise, {}, HostRun{700, false, nullptr, random_blocks(700, 20u + static_cast<unsigned>(k))});
    inst.plugin()->reset(inst.plugin());
    const RunResult after = run(inst, in, {}, HostRun{700, false, nullptr, random_blocks(700, 30u + static_cast<unsigned>(k))});
    EXPECT_EQ(first_difference(after.out, fresh), no_difference);
  }
  // And a full deactivate/activate cycle at another rate and back.
  inst.deactivate();
  ASSERT_TRUE(inst.activate(96000.0, 700));
  ASSERT_TRUE(inst.start());
  (void)run(inst, noise, {}, HostRun{700, false, nullptr, {}});
  inst.deactivate();
  ASSERT_TRUE(inst.activate(rate, 700));
  ASSERT_TRUE(inst.start());
  EXPECT_EQ(first_difference(run(inst, in, {}, HostRun{700, false, nullptr, {}}).out, fresh), no_difference);
}

}  // namespace
}  // namespace fusko::test::validator
