// What process does to the audio, as far as it is fixed while the circuits
// are stand-ins: the dry path delayed by exactly the reported latency, the
// sample on which a parameter event lands, in-place buffers, and inputs and
// layouts a careless host may hand over.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "clap_fixture.hpp"

namespace fusko::test::clap {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// First sample at or after `from` where `out` is not `in` delayed by `delay`
// (silence before the delay), or `none`. Compared bit for bit.
std::size_t first_not_delayed(const Stereo& out, const Stereo& in, std::size_t delay, std::size_t from = 0) {
  for (std::size_t t = from; t < out.frames(); ++t) {
    const float l = t >= delay ? in.l[t - delay] : 0.0f;
    const float r = t >= delay ? in.r[t - delay] : 0.0f;
    if (out.l[t] != l || out.r[t] != r) return t;
  }
  return none;
}

bool same_sample(const Stereo& a, const Stereo& b, std::size_t t) { return a.l[t] == b.l[t] && a.r[t] == b.r[t]; }

std::size_t first_difference(const Stereo& a, const Stereo& b, std::size_t to = none) {
  const std::size_t end = std::min(a.frames(), to);
  for (std::size_t t = 0; t < end; ++t)
    if (!same_sample(a, b, t)) return t;
  return none;
}

bool all_finite(const Stereo& s) {
  for (std::size_t i = 0; i < s.frames(); ++i)
    if (!std::isfinite(s.l[i]) || !std::isfinite(s.r[i])) return false;
  return true;
}

struct RateCase {
  double rate;
  std::size_t latency;
};
const RateCase rate_cases[] = {{44100.0, 50}, {48000.0, 50}, {88200.0, 88},
                               {96000.0, 89}, {176400.0, 199}, {192000.0, 201}};

// MIX 0 or POWER off set before activation: no ramp, so from the first sample
// the output is the input delayed by D, bit for bit.
TEST(ClapProcess, MixZeroOrPowerOffBeforeActivationGiveTheInputDelayedByTheLatency) {
  struct Setting {
    const char* fact;
    const char* id;
    double value;
  };
  const Setting settings[] = {{"MIX 0", "mix", 0.0}, {"POWER off", "power", 0.0}};
  for (const Setting& s : settings) {
    for (const RateCase& rc : rate_cases) {
      SCOPED_TRACE(std::string(s.fact) + " at " + rate_name(rc.rate));
      FakeHost host;
      PluginInstance inst(host);
      inst.flush_set(s.id, s.value);
      ASSERT_TRUE(inst.activate(rc.rate, 512));
      ASSERT_TRUE(inst.start());
      ASSERT_EQ(inst.latency()->get(inst.plugin()), rc.latency);
      const Stereo in = tones(rc.rate, static_cast<std::size_t>(rc.rate * 0.05));
      const Stereo out = render(inst, in, {}, {.block = 480});
      EXPECT_EQ(first_not_delayed(out, in, rc.latency), none);
    }
  }
}

TEST(ClapProcess, MixZeroRestoredFromStateGivesTheInputDelayedByTheLatency) {
  FakeHost host;
  std::string state;
  {
    PluginInstance source(host);
    source.flush_set("mix", 0.0);
    state = source.save_state().value_or("");
  }
  PluginInstance inst(host);
  ASSERT_TRUE(inst.load_state(state));
  ASSERT_TRUE(inst.activate(48000.0, 512));
  ASSERT_TRUE(inst.start());
  const Stereo in = tones(48000.0, 4800);
  EXPECT_EQ(first_not_delayed(render(inst, in), in, 50), none);
}

// Set by an event in the first block, MIX glides to 0 over 30 ms and POWER
// over 10 ms; afterwards the output is the delayed input, bit for bit.
TEST(ClapProcess, MixZeroOrPowerOffByEventGiveTheDelayedInputOnceTheirRampsEnd) {
  struct Case {
    const char* fact;
    const char* id;
    std::size_t settled_after;  // samples at 48 kHz
  };
  const Case cases[] = {
      {"MIX 0 after its 30 ms ramp", "mix", 1440},
      {"POWER off after its 10 ms ramp (one sample for float accumulation)", "power", 481},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    FakeHost host;
    PluginInstance inst(host);
    ASSERT_TRUE(inst.activate(48000.0, 512));
    ASSERT_TRUE(inst.start());
    const Stereo in = tones(48000.0, 9600);
    const Stereo out = render(inst, in, {{0, c.id, 0.0}});
    EXPECT_EQ(first_not_delayed(out, in, 50, c.settled_after), none);
    EXPECT_NE(first_not_delayed(out, in, 50, 0), none) << "the ramp itself is audible";
  }
}

// An event at sample k of a block: everything before k is as without the
// event, sample k already differs, and the ramp (30 ms for MIX, 10 ms for
// POWER) started exactly at k.
TEST(ClapProcess, AParameterEventTakesEffectOnItsSample) {
  constexpr std::uint32_t block = 512;
  const Stereo in = tones(48000.0, 12 * block);
  FakeHost host;
  PluginInstance reference(host);
  ASSERT_TRUE(reference.activate(48000.0, block));
  ASSERT_TRUE(reference.start());
  const Stereo plain = render(reference, in);

  struct Case {
    const char* fact;
    const char* id;
    std::uint32_t offset;        // inside block 3
    std::size_t ramp_last;       // last sample of the ramp, counted from k
    std::size_t still_ramping;   // a sample well inside the ramp
  };
  const Case cases[] = {
      {"MIX at the first sample of a block", "mix", 0, 1439, 1430},
      {"MIX at sample 1", "mix", 1, 1439, 1430},
      {"MIX in the middle of a block", "mix", 100, 1439, 1430},
      {"MIX at the last sample of a block", "mix", 511, 1439, 1430},
      {"POWER at the first sample of a block", "power", 0, 480, 470},
      {"POWER in the middle of a block", "power", 100, 480, 470},
      {"POWER at the last sample of a block", "power", 511, 480, 470},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    PluginInstance inst(host);
    ASSERT_TRUE(inst.activate(48000.0, block));
    ASSERT_TRUE(inst.start());
    const std::size_t k = 3 * block + c.offset;
    const Stereo out = render(inst, in, {{static_cast<std::uint32_t>(k), c.id, 0.0}});
    EXPECT_EQ(first_difference(out, plain), k) << "untouched before k, changed at k";
    // MIX lands exactly on 0 on the ramp's last sample; POWER within a sample.
    EXPECT_EQ(first_not_delayed(out, in, 50, k + c.ramp_last), none) << "the ramp ends on time";
    EXPECT_FALSE(same_sample(out, plain, k + c.still_ramping));
    EXPECT_EQ(first_not_delayed(out, in, 50, k + c.still_ramping), k + c.still_ramping) << "still ramping";
  }
}

TEST(ClapProcess, InPlaceBuffersGiveTheSameOutputAsSeparateOnes) {
  const Stereo in = tones(48000.0, 9600);
  const std::vector<TimedParam> events = {{1000, "mix", 0.3}, {1000, "input", 12.0}, {5000, "power", 0.0}};
  FakeHost host;
  PluginInstance separate(host);
  PluginInstance in_place(host);
  for (PluginInstance* inst : {&separate, &in_place}) {
    ASSERT_TRUE(inst->activate(48000.0, 256));
    ASSERT_TRUE(inst->start());
  }
  const Stereo a = render(separate, in, events, {.block = 256});
  const Stereo b = render(in_place, in, events, {.block = 256, .in_place = true});
  EXPECT_EQ(first_difference(a, b), none);
}

// One non-finite main-input sample must not poison the filters for good: it
// enters the chain as silence, so the whole output equals that of the input
// with a 0 in its place; at MIX 0 the rest of the input comes out untouched.
TEST(ClapProcess, NonFiniteMainInputIsTakenAsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* fact;
    float value;
    bool left, right;
    std::size_t at, length;
  };
  const Case cases[] = {
      {"one NaN on the left", nan, true, false, 1000, 1},
      {"one +Inf on the right", inf, false, true, 1000, 1},
      {"one -Inf on both channels", -inf, true, true, 2047, 1},
      {"a burst of 64 NaNs on both channels", nan, true, true, 3000, 64},
      {"NaN on the very first sample", nan, true, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const Stereo clean = tones(48000.0, 9600);
    Stereo poisoned = clean;
    Stereo zeroed = clean;
    for (std::size_t i = c.at; i < c.at + c.length; ++i) {
      if (c.left) {
        poisoned.l[i] = c.value;
        zeroed.l[i] = 0.0f;
      }
      if (c.right) {
        poisoned.r[i] = c.value;
        zeroed.r[i] = 0.0f;
      }
    }
    FakeHost host;
    PluginInstance a(host);
    PluginInstance b(host);
    PluginInstance dry(host);
    dry.flush_set("mix", 0.0);
    for (PluginInstance* inst : {&a, &b, &dry}) {
      ASSERT_TRUE(inst->activate(48000.0, 512));
      ASSERT_TRUE(inst->start());
    }
    const Stereo out = render(a, poisoned);
    EXPECT_TRUE(all_finite(out));
    EXPECT_EQ(first_difference(out, render(b, zeroed)), none);
    // The delayed input, with silence where the poison was.
    EXPECT_EQ(first_not_delayed(render(dry, poisoned), zeroed, 50), none);
  }
}

// The sidechain comes from another track: infinities and huge values are
// replaced (0, or clamped to ±8) before they reach the limiter.
TEST(ClapProcess, ExternalSidechainSurvivesInfinitiesAndHugeValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Spike {
    float value, replaced_by;
  };
  const Spike spikes[] = {{inf, 0.0f}, {-inf, 0.0f}, {nan, 0.0f},  {1e30f, 8.0f},
                          {-1e30f, -8.0f}, {20.0f, 8.0f}, {std::numeric_limits<float>::max(), 8.0f}};
  const Stereo in = tones(48000.0, 9600);
  Stereo side = tones(48000.0, 9600, 0.9f);
  Stereo sanitised = side;
  for (std::size_t k = 0; k < std::size(spikes); ++k) {
    for (std::size_t i = 500 + 1000 * k; i < 500 + 1000 * k + 32; ++i) {
      side.l[i] = spikes[k].value;
      side.r[i + 7] = spikes[k].value;
      sanitised.l[i] = spikes[k].replaced_by;
      sanitised.r[i + 7] = spikes[k].replaced_by;
    }
  }
  FakeHost host;
  PluginInstance a(host);
  PluginInstance b(host);
  for (PluginInstance* inst : {&a, &b}) {
    inst->flush_set("ext", 1.0);
    ASSERT_TRUE(inst->activate(48000.0, 512));
    ASSERT_TRUE(inst->start());
  }
  const Stereo out = render(a, in, {}, {.sidechain = &side});
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(first_difference(out, render(b, in, {}, {.sidechain = &sanitised})), none);
}

// Layouts a host may hand over against its promise: nothing crashes, the
// output stays finite, and what cannot be processed is passed or left alone.
TEST(ClapProcess, OddBufferLayoutsNeitherCrashNorCorruptTheOutput) {
  constexpr float untouched = 0.123f;
  constexpr std::uint32_t promised = 256;
  enum class Also { nothing, channel0_passes_or_untouched_channel1_untouched, tail_untouched };
  struct Case {
    const char* fact;
    std::function<void(ProcessBuffers&)> wire;
    std::uint32_t frames;
    Also also;
  };
  const Case cases[] = {
      {"no aux port", [](ProcessBuffers& b) { b.input_count = 1; }, promised, Also::nothing},
      {"aux port without data", [](ProcessBuffers& b) { b.inputs[1].data32 = nullptr; }, promised, Also::nothing},
      {"aux port with 0 channels", [](ProcessBuffers& b) { b.inputs[1].channel_count = 0; }, promised, Also::nothing},
      {"mono aux port", [](ProcessBuffers& b) { b.inputs[1].channel_count = 1; }, promised, Also::nothing},
      {"aux channel 1 without data", [](ProcessBuffers& b) { b.aux_ptrs[1] = nullptr; }, promised, Also::nothing},
      {"aux channel 0 without data", [](ProcessBuffers& b) { b.aux_ptrs[0] = nullptr; }, promised, Also::nothing},
      {"mono main input and output",
       [](ProcessBuffers& b) {
         b.inputs[0].channel_count = 1;
         b.outputs[0].channel_count = 1;
       },
       promised, Also::channel0_passes_or_untouched_channel1_untouched},
      {"mono main input, stereo output", [](ProcessBuffers& b) { b.inputs[0].channel_count = 1; }, promised,
       Also::nothing},
      {"no main input port", [](ProcessBuffers& b) { b.input_count = 0; }, promised, Also::nothing},
      {"main input without data", [](ProcessBuffers& b) { b.inputs[0].data32 = nullptr; }, promised, Also::nothing},
      {"output channel 1 without data", [](ProcessBuffers& b) { b.out_ptrs[1] = nullptr; }, promised,
       Also::nothing},
      {"output port without data", [](ProcessBuffers& b) { b.outputs[0].data32 = nullptr; }, promised,
       Also::nothing},
      {"no output port", [](ProcessBuffers& b) { b.output_count = 0; }, promised, Also::nothing},
      {"zero frames", [](ProcessBuffers&) {}, 0, Also::nothing},
      {"more frames than the activation promised", [](ProcessBuffers&) {}, 2 * promised, Also::tail_untouched},
  };
  const Stereo signal = tones(48000.0, 2 * promised);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    FakeHost host;
    PluginInstance inst(host);
    inst.flush_set("ext", 1.0);  // so that the aux input is read
    ASSERT_TRUE(inst.activate(48000.0, promised));
    ASSERT_TRUE(inst.start());
    ProcessBuffers buf(2 * promised);
    c.wire(buf);
    for (int round = 0; round < 8; ++round) {
      for (std::size_t c2 = 0; c2 < 2; ++c2) {
        std::copy(signal.l.begin(), signal.l.end(), buf.in[c2].begin());
        std::copy(signal.r.begin(), signal.r.end(), buf.aux[c2].begin());
        std::fill(buf.out[c2].begin(), buf.out[c2].end(), untouched);
      }
      const clap_process_t p = buf.make(c.frames, nullptr, nullptr);
      ASSERT_EQ(inst.process(p), CLAP_PROCESS_CONTINUE);
      for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < buf.out[ch].size(); ++i) ASSERT_TRUE(std::isfinite(buf.out[ch][i])) << i;
      if (c.also == Also::channel0_passes_or_untouched_channel1_untouched) {
        for (std::size_t i = 0; i < c.frames; ++i) {
          ASSERT_TRUE(buf.out[0][i] == buf.in[0][i] || buf.out[0][i] == untouched) << i;
          ASSERT_EQ(buf.out[1][i], untouched) << i;
        }
      }
      if (c.also == Also::tail_untouched) {
        for (std::size_t ch = 0; ch < 2; ++ch)
          for (std::size_t i = promised; i < buf.out[ch].size(); ++i) ASSERT_EQ(buf.out[ch][i], untouched) << i;
      }
    }
  }
}

// An absent main input is silence: at MIX 0 the output is exactly 0.
TEST(ClapProcess, AMissingMainInputIsSilence) {
  FakeHost host;
  PluginInstance inst(host);
  inst.flush_set("mix", 0.0);
  ASSERT_TRUE(inst.activate(48000.0, 256));
  ASSERT_TRUE(inst.start());
  ProcessBuffers buf(256);
  buf.input_count = 0;
  for (int round = 0; round < 4; ++round) {
    std::fill(buf.out[0].begin(), buf.out[0].end(), 0.5f);
    std::fill(buf.out[1].begin(), buf.out[1].end(), 0.5f);
    ASSERT_EQ(inst.process(buf.make(256, nullptr, nullptr)), CLAP_PROCESS_CONTINUE);
    for (std::size_t i = 0; i < 256; ++i) {
      ASSERT_EQ(buf.out[0][i], 0.0f) << i;
      ASSERT_EQ(buf.out[1][i], 0.0f) << i;
    }
  }
}

}  // namespace
}  // namespace fusko::test::clap
