// The component and audio processor as a host drives them: buses and their
// arrangements, set-up and activation at each rate with its latency, and
// process at every block size, parameter points landing on their samples,
// without allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/alloc_guard.hpp"
#include "vst3_fixture.hpp"

namespace fusko::test::vst3 {
namespace {

constexpr v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
constexpr v3_speaker_arrangement mono = V3_SPEAKER_M;
constexpr v3_speaker_arrangement surround = V3_SPEAKER_L | V3_SPEAKER_R | V3_SPEAKER_C | V3_SPEAKER_LFE |
                                            V3_SPEAKER_LS | V3_SPEAKER_RS;

// Normalised values of the plain ones a test sets.
double input_db(double db) { return (db + 24.0) / 48.0; }
double output_db(double db) { return (db + 24.0) / 36.0; }
double thresh_db(double db) { return (db + 36.0) / 30.0; }

TEST(Vst3Processor, BusesAreStereoMainInAndOutAndAStereoSidechain) {
  Instance inst;
  ASSERT_TRUE(inst.ok());
  EXPECT_EQ(inst.comp()->get_bus_count(inst.component, V3_AUDIO, V3_INPUT), 2);
  EXPECT_EQ(inst.comp()->get_bus_count(inst.component, V3_AUDIO, V3_OUTPUT), 1);
  EXPECT_EQ(inst.comp()->get_bus_count(inst.component, V3_EVENT, V3_INPUT), 0);
  EXPECT_EQ(inst.comp()->get_bus_count(inst.component, V3_EVENT, V3_OUTPUT), 0);

  struct Case {
    const char* fact;
    int32_t direction, index;
    int32_t type;
    const char* name;
    uint32_t flags;
  };
  const Case cases[] = {
      {"main input, on by default", V3_INPUT, 0, V3_MAIN, "Input", V3_DEFAULT_ACTIVE},
      {"sidechain, an auxiliary bus the host turns on", V3_INPUT, 1, V3_AUX, "Sidechain", 0},
      {"main output, on by default", V3_OUTPUT, 0, V3_MAIN, "Output", V3_DEFAULT_ACTIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    v3_bus_info info{};
    ASSERT_EQ(inst.comp()->get_bus_info(inst.component, V3_AUDIO, c.direction, c.index, &info), V3_OK);
    EXPECT_EQ(info.channel_count, 2);
    EXPECT_EQ(info.bus_type, c.type);
    EXPECT_EQ(utf8(info.bus_name), c.name);
    EXPECT_EQ(info.flags, c.flags);
    v3_speaker_arrangement arr = 0;
    ASSERT_EQ(inst.proc()->get_bus_arrangement(inst.processor, c.direction, c.index, &arr), V3_OK);
    EXPECT_EQ(arr, stereo);
  }
  v3_bus_info info{};
  EXPECT_NE(inst.comp()->get_bus_info(inst.component, V3_AUDIO, V3_INPUT, 2, &info), V3_OK);
  EXPECT_NE(inst.comp()->get_bus_info(inst.component, V3_AUDIO, V3_OUTPUT, 1, &info), V3_OK);
  EXPECT_EQ(inst.comp()->activate_bus(inst.component, V3_AUDIO, V3_INPUT, 1, 1), V3_OK);
  EXPECT_NE(inst.comp()->activate_bus(inst.component, V3_AUDIO, V3_INPUT, 2, 1), V3_OK);
  EXPECT_NE(inst.comp()->activate_bus(inst.component, V3_EVENT, V3_INPUT, 0, 1), V3_OK);
}

TEST(Vst3Processor, AcceptsOnlyItsOneBusArrangement) {
  Instance inst;
  ASSERT_TRUE(inst.ok());
  struct Case {
    const char* fact;
    std::vector<v3_speaker_arrangement> in, out;
    bool accepted;
  };
  const Case cases[] = {
      {"stereo main, stereo sidechain, stereo out", {stereo, stereo}, {stereo}, true},
      {"mono main input", {mono, stereo}, {stereo}, false},
      {"mono output", {stereo, stereo}, {mono}, false},
      {"mono sidechain", {stereo, mono}, {stereo}, false},
      {"5.1 main", {surround, stereo}, {surround}, false},
      {"no sidechain bus", {stereo}, {stereo}, false},
      {"a second output", {stereo, stereo}, {stereo, stereo}, false},
      {"nothing at all", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    auto in = c.in;
    auto out = c.out;
    const v3_result r = inst.proc()->set_bus_arrangements(inst.processor, in.data(), static_cast<int32_t>(in.size()),
                                                           out.data(), static_cast<int32_t>(out.size()));
    EXPECT_EQ(r == V3_OK, c.accepted);
    v3_speaker_arrangement arr = 0;
    ASSERT_EQ(inst.proc()->get_bus_arrangement(inst.processor, V3_INPUT, 0, &arr), V3_OK);
    EXPECT_EQ(arr, stereo) << "a refused arrangement changes nothing";
  }
  EXPECT_EQ(inst.proc()->can_process_sample_size(inst.processor, V3_SAMPLE_32), V3_OK);
  EXPECT_EQ(inst.proc()->can_process_sample_size(inst.processor, V3_SAMPLE_64), V3_OK);
  EXPECT_NE(inst.proc()->can_process_sample_size(inst.processor, 2), V3_OK);
}

TEST(Vst3Processor, ActivatesAtEachRateWithItsLatencyAndRefusesRatesOutsideItsRange) {
  struct Case {
    const char* fact;
    double rate;
    bool accepted;
    std::uint32_t latency;
  };
  const Case cases[] = {
      {"44.1 kHz: 45 + 5", 44100.0, true, 50},   {"48 kHz: 45 + 5", 48000.0, true, 50},
      {"88.2 kHz: 79 + 9", 88200.0, true, 88},   {"96 kHz: 79 + 10", 96000.0, true, 89},
      {"176.4 kHz: 181 + 18", 176400.0, true, 199}, {"192 kHz: 181 + 20", 192000.0, true, 201},
      {"1 kHz: 50 + 0", 1000.0, true, 50},          {"1234.5678 Hz: 50 + 0", 1234.5678, true, 50},
      {"2 kHz: 50 + 0", 2000.0, true, 50},          {"12345.678 Hz: 49 + 1", 12345.678, true, 50},
      {"384001 Hz: 385 + 40", 384001.0, true, 425}, {"705.6 kHz: 793 + 74", 705600.0, true, 867},
      {"768 kHz: 793 + 80", 768000.0, true, 873},   {"768001 Hz: 793 + 80", 768001.0, true, 873},
      {"1 MHz: 793 + 104", 1.0e6, true, 897},       {"1234567 Hz: 1609 + 129", 1234567.0, true, 1738},
      {"1.6 MHz: 1609 + 167", 1.6e6, true, 1776},   {"3.2 MHz: 3241 + 333", 3.2e6, true, 3574},
      {"500 Hz is below 1 kHz", 500.0, false, 0},  {"4 MHz is above 3.2 MHz", 4.0e6, false, 0},
      {"NaN is refused", std::nan(""), false, 0},  {"a negative rate is refused", -44100.0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Instance inst;
    ASSERT_TRUE(inst.ok());
    EXPECT_EQ(inst.activate(c.rate, 512), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(inst.latency(), c.latency);
    }
  }
  Instance inst;
  v3_process_setup doubles{V3_REALTIME, V3_SAMPLE_64, 512, 48000.0};
  EXPECT_EQ(inst.proc()->setup_processing(inst.processor, &doubles), V3_OK) << "64-bit samples too";
  v3_process_setup other{V3_REALTIME, 2, 512, 48000.0};
  EXPECT_NE(inst.proc()->setup_processing(inst.processor, &other), V3_OK) << "no third sample size";
}

// The tail the plug-in reports through CLAP's tail extension: the latency and
// then 30 s of ringing, at every rate.
TEST(Vst3Processor, TailIsTheLatencyAndThirtySecondsOfRinging) {
  struct Case {
    const char* fact;
    double rate;
    std::uint32_t tail;
  };
  const Case cases[] = {
      {"44.1 kHz: 50 + 30 s", 44100.0, 50 + 1'323'000},
      {"96 kHz: 89 + 30 s", 96000.0, 89 + 2'880'000},
      {"1 kHz: 50 + 30 s", 1000.0, 50 + 30'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Instance inst;
    ASSERT_TRUE(inst.activate(c.rate, 512));
    EXPECT_EQ(inst.proc()->get_tail_samples(inst.processor), c.tail);
  }
}

// Hosts that mix in double precision: the chain computes in single precision,
// so a 64-bit block gives the 32-bit path's samples for the inputs rounded to
// float, each converted back exactly; nothing is allocated for it in process.
TEST(Vst3Processor, SixtyFourBitBuffersGiveTheThirtyTwoBitSamplesWithoutAllocating) {
  const std::size_t frames = 3 * 4096 + 77;
  const Stereo in = tones(48000.0, frames);
  const Stereo side = tones(48000.0, frames, 0.8f);
  // Below half a float ulp: the same floats after rounding.
  Stereo64 in64{{in.l.begin(), in.l.end()}, {in.r.begin(), in.r.end()}};
  for (std::size_t i = 0; i < frames; ++i) in64.l[i] += in64.l[i] * 1e-9;
  const Stereo64 side64{{side.l.begin(), side.l.end()}, {side.r.begin(), side.r.end()}};
  for (const bool external : {false, true}) {
    SCOPED_TRACE(external ? "keyed by the sidechain" : "internal");
    const std::vector<Change> key = {{0, param_id("ext"), external ? 1.0 : 0.0}};
    Instance narrow;
    ASSERT_TRUE(narrow.activate(48000.0, 4096));
    ASSERT_TRUE(narrow.start());
    ASSERT_EQ(narrow.comp()->activate_bus(narrow.component, V3_AUDIO, V3_INPUT, 1, 1), V3_OK);
    const Stereo expected = narrow.render(in, key, 1000, &side);

    Instance wide;
    ASSERT_EQ(wide.comp()->activate_bus(wide.component, V3_AUDIO, V3_INPUT, 1, 1), V3_OK);
    ASSERT_EQ(wide.ctrl()->set_parameter_normalised(wide.controller, param_id("ext"), external ? 1.0 : 0.0), V3_OK);
    ASSERT_TRUE(wide.activate(48000.0, 4096, V3_OFFLINE, V3_SAMPLE_64));
    ASSERT_TRUE(wide.start());
    Stereo64 out{std::vector<double>(frames), std::vector<double>(frames)};
    int failures = 0;
    GuardCounts counts;
    {
      AllocGuard guard;
      for (std::size_t at = 0; at < frames; at += 1000) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(1000, frames - at));
        if (wide.process64(in64, out, at, n, &side64) != V3_OK) ++failures;
      }
      counts = guard.counts();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(counts.total(), 0u) << "allocations, frees or locks in process";
    for (std::size_t i = 0; i < frames; ++i) {
      ASSERT_EQ(out.l[i], static_cast<double>(expected.l[i])) << "sample " << i;
      ASSERT_EQ(out.r[i], static_cast<double>(expected.r[i])) << "sample " << i;
    }
  }
}

// A block whose output channel is all zeros carries that channel's silence
// flag, and only such a block: with MIX at 0 the output is the input delayed.
TEST(Vst3Processor, OutputSilenceFlagsMarkExactlyTheAllZeroChannels) {
  for (const std::int32_t size : {V3_SAMPLE_32, V3_SAMPLE_64}) {
    SCOPED_TRACE(size == V3_SAMPLE_32 ? "32-bit" : "64-bit");
    Instance inst;
    ASSERT_EQ(inst.ctrl()->set_parameter_normalised(inst.controller, param_id("mix"), 0.0), V3_OK);
    ASSERT_TRUE(inst.activate(48000.0, 512, V3_OFFLINE, size));
    ASSERT_TRUE(inst.start());
    const std::uint32_t d = inst.latency();
    struct Block {
      const char* fact;
      float left, right;  // input level in the block
      std::uint64_t flags;  // of the output blocks holding it
    };
    const Block blocks[] = {
        {"silence in both", 0.0f, 0.0f, 0b11},
        {"left only", 0.5f, 0.0f, 0b10},
        {"right only", 0.0f, 0.25f, 0b01},
        {"both", 0.5f, 0.5f, 0b00},
        {"silence again", 0.0f, 0.0f, 0b11},
    };
    const std::int32_t n = 256;
    // Each block of input is followed by silent blocks until it has come out.
    for (const Block& b : blocks) {
      SCOPED_TRACE(b.fact);
      Stereo in{std::vector<float>(n, b.left), std::vector<float>(n, b.right)};
      Stereo out{std::vector<float>(n), std::vector<float>(n)};
      Stereo64 in64{{in.l.begin(), in.l.end()}, {in.r.begin(), in.r.end()}};
      Stereo64 out64{std::vector<double>(n), std::vector<double>(n)};
      auto run = [&] { return size == V3_SAMPLE_32 ? inst.process(in, out, 0, n) : inst.process64(in64, out64, 0, n); };
      // The input comes out d samples late, in this block and the next.
      ASSERT_LT(d, static_cast<std::uint32_t>(n));
      ASSERT_EQ(run(), V3_OK);
      EXPECT_EQ(inst.output_silence(), b.flags) << "the block holding most of the delayed input";
      in = {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
      in64 = {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
      ASSERT_EQ(run(), V3_OK);
      EXPECT_EQ(inst.output_silence(), b.flags) << "the block holding the rest of it";
      ASSERT_EQ(run(), V3_OK);
      EXPECT_EQ(inst.output_silence(), 0b11u) << "silence once it has passed";
    }
  }
}

// The rates validators activate at, from telephone to DSD-editing rates: the
// latency is reported, a tone with MIX at 0 is the input delayed by exactly
// that latency, and at the defaults it comes out finite, bounded and audible.
TEST(Vst3Processor, TonesAtTheValidatorsRatesComeOutDelayedByTheReportedLatency) {
  struct Case {
    const char* fact;
    double rate;
    std::uint32_t latency;  // oversamplers + capsule alignment
  };
  const Case cases[] = {
      {"1 kHz: 64 to 256 times up, 50 + 0", 1000.0, 50},
      {"8 kHz: 8 to 32 times up, 50 + 1", 8000.0, 51},
      {"12345.678 Hz: 4 to 16 times up, 49 + 1", 12345.678, 50},
      {"705.6 kHz: a 16th to a quarter, 793 + 74", 705600.0, 867},
      {"1234567 Hz: a 32nd to an eighth, 1609 + 129", 1234567.0, 1738},
  };
  for (const Case& c : cases) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.fact << (dry ? ", MIX 0" : ", defaults"));
      Instance inst;
      ASSERT_TRUE(inst.ok());
      if (dry) {
        ASSERT_EQ(inst.ctrl()->set_parameter_normalised(inst.controller, param_id("mix"), 0.0), V3_OK);
      }
      ASSERT_TRUE(inst.activate(c.rate, 512, V3_REALTIME));
      EXPECT_EQ(inst.latency(), c.latency);
      ASSERT_TRUE(inst.start());
      const std::size_t frames = c.latency + std::max<std::size_t>(400, static_cast<std::size_t>(c.rate * 0.02));
      const Stereo in = tones(c.rate, frames);
      const Stereo out = inst.render(in, {}, 512);
      if (dry) {
        for (std::size_t i = 0; i < frames; ++i) {
          ASSERT_EQ(out.l[i], i >= c.latency ? in.l[i - c.latency] : 0.0f) << "sample " << i;
          ASSERT_EQ(out.r[i], i >= c.latency ? in.r[i - c.latency] : 0.0f) << "sample " << i;
        }
        continue;
      }
      double energy = 0.0;
      float peak = 0.0f;
      for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << "sample " << i;
        peak = std::max({peak, std::fabs(out.l[i]), std::fabs(out.r[i])});
        if (i >= c.latency) energy += double{out.l[i]} * out.l[i] + double{out.r[i]} * out.r[i];
      }
      // The wet path ends in a soft clipper below 1, the blend never leaves
      // the range of its two ends.
      EXPECT_LT(peak, 1.0f);
      // Tones of 0.3 come out near -10 dBFS; -40 dBFS would mean silence.
      EXPECT_GT(std::sqrt(energy / (2.0 * static_cast<double>(frames - c.latency))), 0.01);
    }
  }
}

// Parameter points across the signal: smoothed gains, several points of one
// queue, two parameters on one sample, power off and on.
std::vector<Change> automation() {
  return {
      {0, param_id("micgain"), 20.0 / 40.0},   {700, param_id("mix"), 0.3},
      {700, param_id("input"), input_db(-3.0)}, {2049, param_id("output"), output_db(-6.0)},
      {4095, param_id("thresh"), thresh_db(-30.0)}, {4096, param_id("mix"), 0.9},
      {5000, param_id("output"), output_db(-5.0)}, {5001, param_id("output"), output_db(-4.0)},
      {5002, param_id("output"), output_db(-3.0)}, {5003, param_id("output"), output_db(0.0)},
      {6000, param_id("power"), 0.0},           {7000, param_id("power"), 1.0},
      {8100, param_id("lmem"), 0.0},
  };
}

// A block of one sample has every point at offset 0 and so on its sample by
// construction: every other partition must give the very same samples.
TEST(Vst3Processor, EveryBlockSizeFrom1To4096GivesTheSameSamplesWithPointsAtTheirOffsets) {
  const Stereo in = tones(48000.0, 2 * 4096 + 100);
  const auto changes = automation();
  Instance reference;
  ASSERT_TRUE(reference.activate(48000.0, 4096));
  ASSERT_TRUE(reference.start());
  const Stereo expected = reference.render(in, changes, 1);
  for (const float v : expected.l) ASSERT_TRUE(std::isfinite(v));

  for (const std::int32_t block : {2, 3, 64, 511, 512, 4096}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Instance inst;
    ASSERT_TRUE(inst.activate(48000.0, 4096));
    ASSERT_TRUE(inst.start());
    const Stereo out = inst.render(in, changes, block);
    EXPECT_EQ(first_difference(out, expected), none);
  }
}

// Hosts promise at most the set-up's block; one that sends more still gets every sample.
TEST(Vst3Processor, ABlockLongerThanTheSetUpsIsProcessedInFull) {
  const Stereo in = tones(48000.0, 4000);
  const auto changes = automation();
  Instance small;
  ASSERT_TRUE(small.activate(48000.0, 256));
  ASSERT_TRUE(small.start());
  const Stereo cut = small.render(in, changes, 1000);
  Instance reference;
  ASSERT_TRUE(reference.activate(48000.0, 4096));
  ASSERT_TRUE(reference.start());
  EXPECT_EQ(first_difference(cut, reference.render(in, changes, 1000)), none);
}

TEST(Vst3Processor, APointTakesEffectOnItsOwnSample) {
  constexpr std::int32_t block = 512;
  const Stereo in = tones(48000.0, 6 * block);
  Instance plain_inst;
  ASSERT_TRUE(plain_inst.activate(48000.0, block));
  ASSERT_TRUE(plain_inst.start());
  const Stereo plain = plain_inst.render(in, {}, block);
  for (const std::size_t offset : {0u, 1u, 100u, 511u}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    Instance inst;
    ASSERT_TRUE(inst.activate(48000.0, block));
    ASSERT_TRUE(inst.start());
    const std::size_t k = 3 * block + offset;
    const Stereo out = inst.render(in, {{k, param_id("mix"), 0.0}}, block);
    EXPECT_EQ(first_difference(out, plain), k) << "untouched before the point, changed on it";
  }
}

// MIX normalised 0 through a parameter queue: once its 30 ms ramp is over,
// the output is the input delayed by exactly the latency the processor reports.
TEST(Vst3Processor, MixZeroGivesTheInputDelayedByTheReportedLatency) {
  const Stereo in = tones(48000.0, 9600);
  Instance inst;
  ASSERT_TRUE(inst.activate(48000.0, 480));
  ASSERT_TRUE(inst.start());
  const std::size_t d = inst.latency();
  ASSERT_EQ(d, 50u);
  const Stereo out = inst.render(in, {{0, param_id("mix"), 0.0}}, 480);
  std::size_t mismatches = 0;
  for (std::size_t i = 1440 + d; i < in.frames(); ++i)
    mismatches += out.l[i] != in.l[i - d] || out.r[i] != in.r[i - d];
  EXPECT_EQ(mismatches, 0u);
}

// A block without samples carries parameter changes only.
TEST(Vst3Processor, AnEmptyBlockDeliversItsParameterChanges) {
  Instance inst;
  ASSERT_TRUE(inst.activate(48000.0, 512));
  ASSERT_TRUE(inst.start());
  ParamChanges changes;
  changes.add(param_id("trim"), 0, 0.25);
  Stereo none_in{{0.0f}, {0.0f}}, none_out{{0.0f}, {0.0f}};
  ASSERT_EQ(inst.process(none_in, none_out, 0, 0, changes.changes()), V3_OK);
  EXPECT_NEAR(inst.normalised("trim"), 0.25, 1e-6) << "f32 storage of TRIM";
}

// With the sidechain on the plug-in listens to the auxiliary bus; switched
// off, the bus is not read even when the host leaves rubbish in it.
TEST(Vst3Processor, AnInactiveSidechainBusIsNotRead) {
  const Stereo in = tones(48000.0, 4096);
  Stereo loud = tones(48000.0, 4096, 0.9f);
  Stereo rubbish = loud;
  for (float& v : rubbish.l) v = std::nanf("");
  const std::vector<Change> ext_on = {{0, param_id("ext"), 1.0}};
  Instance active;
  ASSERT_EQ(active.comp()->activate_bus(active.component, V3_AUDIO, V3_INPUT, 1, 1), V3_OK);
  ASSERT_TRUE(active.activate(48000.0, 512));
  ASSERT_TRUE(active.start());
  const Stereo with_side = active.render(in, ext_on, 512, &loud);
  for (const float v : with_side.l) ASSERT_TRUE(std::isfinite(v));

  Instance off_a, off_b;
  for (Instance* inst : {&off_a, &off_b}) {
    ASSERT_TRUE(inst->activate(48000.0, 512));
    ASSERT_TRUE(inst->start());
  }
  const Stereo a = off_a.render(in, ext_on, 512, &rubbish);
  const Stereo b = off_b.render(in, ext_on, 512, &loud);
  EXPECT_EQ(first_difference(a, b), none) << "what the inactive bus holds makes no difference";
  for (const float v : a.l) ASSERT_TRUE(std::isfinite(v));
}

TEST(Vst3Processor, ProcessAllocatesFreesAndLocksNothing) {
  constexpr std::int32_t block = 256;
  const Stereo in = tones(48000.0, 40 * block);
  Stereo out{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
  Instance inst;
  ASSERT_EQ(inst.comp()->activate_bus(inst.component, V3_AUDIO, V3_INPUT, 1, 1), V3_OK);
  ASSERT_TRUE(inst.activate(48000.0, block, V3_REALTIME));
  ASSERT_TRUE(inst.start());
  ParamChanges changes;
  ASSERT_EQ(inst.process(in, out, 0, block, changes.changes(), &in), V3_OK);  // the first call starts processing
  GuardCounts counts;
  {
    AllocGuard g;
    for (std::size_t b = 1; b < 40; ++b) {
      changes.clear();
      changes.add(param_id("mix"), static_cast<std::int32_t>(b % block), 0.5 + 0.01 * static_cast<double>(b));
      changes.add(param_id("input"), 17, input_db(3.0));
      changes.add(param_id("input"), 200, input_db(-3.0));
      changes.add(param_id("ext"), 3, b % 2 == 0 ? 1.0 : 0.0);
      inst.process(in, out, b * block, block, changes.changes(), &in);
      inst.process(in, out, b * block, 0, changes.changes(), &in);
    }
    counts = g.counts();
  }
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
}

}  // namespace
}  // namespace fusko::test::vst3
