// Tail and sleep as hosts use them to stop processing silent tracks, and the
// 64-bit buffers of hosts that mix in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "clap_fixture.hpp"
#include "framework/clap/clap_tail.h"
#include "support/alloc_guard.hpp"

namespace fusko::test::clap {
namespace {

// The level the tail is measured to and quiet is judged by: -120 dBFS.
constexpr float quiet_level = 1e-6f;

const clap_plugin_tail_t* tail_of(const PluginInstance& inst) {
  return static_cast<const clap_plugin_tail_t*>(inst.plugin()->get_extension(inst.plugin(), CLAP_EXT_TAIL));
}

bool quiet(const std::vector<float>& a, const std::vector<float>& b, std::uint32_t frames) {
  for (std::uint32_t i = 0; i < frames; ++i)
    if (std::fabs(a[i]) > quiet_level || std::fabs(b[i]) > quiet_level) return false;
  return true;
}

TEST(ClapTail, IsTheLatencyAndThirtySecondsOfRingingAtEveryRate) {
  struct Case {
    const char* fact;
    double rate;
    std::uint32_t tail;
  };
  const Case cases[] = {
      {"48 kHz: 50 + 30 s", 48000.0, 50 + 1'440'000},
      {"192 kHz: 201 + 30 s", 192000.0, 201 + 5'760'000},
      {"8 kHz: 51 + 30 s", 8000.0, 51 + 240'000},
      {"3.2 MHz: 3574 + 30 s", 3.2e6, 3574 + 96'000'000},
  };
  FakeHost host;
  PluginInstance inst(host);
  const clap_plugin_tail_t* tail = tail_of(inst);
  ASSERT_NE(tail, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    ASSERT_TRUE(inst.activate(c.rate));
    EXPECT_EQ(tail->get(inst.plugin()), c.tail);
    inst.deactivate();
  }
}

// Runs blocks of `block` frames: a tone for `tone_frames`, then silence,
// until the plug-in answers SLEEP, checking every answer against the rule:
// SLEEP exactly when input and output have been quiet for longer than the
// tail. Returns the number of blocks run.
std::size_t run_until_sleep(PluginInstance& inst, ProcessBuffers& buf, double rate, std::size_t tone_frames,
                            std::uint32_t tail) {
  constexpr std::uint32_t block = 512;
  std::uint64_t quiet_frames = 0;
  std::size_t pos = 0;
  const std::size_t limit = 2 * tail / block + 100;
  for (std::size_t k = 0; k < limit; ++k) {
    for (std::uint32_t i = 0; i < block; ++i, ++pos) {
      const float x = pos < tone_frames
                          ? 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * static_cast<double>(pos) / rate))
                          : 0.0f;
      buf.in[0][i] = x;
      buf.in[1][i] = x;
    }
    const bool in_quiet = quiet(buf.in[0], buf.in[1], block);
    const clap_process_status status = inst.process(buf.make(block, nullptr, nullptr));
    quiet_frames = in_quiet && quiet(buf.out[0], buf.out[1], block) ? quiet_frames + block : 0;
    const clap_process_status expected = quiet_frames > tail ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE;
    EXPECT_EQ(status, expected) << "block " << k << ", quiet for " << quiet_frames << " frames";
    if (status != expected || status == CLAP_PROCESS_SLEEP) return k + 1;
  }
  ADD_FAILURE() << "the output never stayed quiet for the tail";
  return limit;
}

TEST(ClapTail, SleepsOnceInputAndOutputHaveBeenQuietForLongerThanTheTail) {
  constexpr double rate = 8000.0;  // 30 s of tail in few samples
  FakeHost host;
  PluginInstance inst(host);
  inst.flush_set("os", 0.0);
  ASSERT_TRUE(inst.activate(rate, 512));
  ASSERT_TRUE(inst.start());
  const std::uint32_t tail = tail_of(inst)->get(inst.plugin());
  ProcessBuffers buf(512);
  const std::size_t blocks = run_until_sleep(inst, buf, rate, 8000, tail);
  // The output fell quiet well inside the tail, so sleep came before twice it.
  EXPECT_LT(blocks * 512, std::size_t{2} * tail);

  // A parameter change wakes it: the chain may ring again.
  InputEvents ev;
  ev.add_param(0, host_param_id("output"), 3.0);
  std::fill(buf.in[0].begin(), buf.in[0].end(), 0.0f);
  std::fill(buf.in[1].begin(), buf.in[1].end(), 0.0f);
  EXPECT_EQ(inst.process(buf.make(512, ev.clap(), nullptr)), CLAP_PROCESS_CONTINUE);
  // So does audio.
  EXPECT_EQ(inst.process(buf.make(512, nullptr, nullptr)), CLAP_PROCESS_CONTINUE)
      << "quiet again, but not yet for the tail";
  buf.in[0][10] = 0.25f;
  EXPECT_EQ(inst.process(buf.make(512, nullptr, nullptr)), CLAP_PROCESS_CONTINUE);
}

// While it sleeps the host calls nothing, and the chain stands still instead
// of settling further. What it skips is below what anyone hears: a probe
// after the sleep comes out as from an instance that processed another 20 s
// of silence instead.
TEST(ClapTail, AWokenInstanceSoundsAsIfItHadProcessedTheSilence) {
  constexpr double rate = 8000.0;
  constexpr std::uint32_t block = 512;
  double probe_rms[2] = {0.0, 0.0};
  for (const int extra_blocks : {0, 20 * 8000 / 512}) {
    FakeHost host;
    PluginInstance inst(host);
    inst.flush_set("os", 0.0);
    inst.flush_set("input", 24.0);
    inst.flush_set("micgain", 40.0);
    ASSERT_TRUE(inst.activate(rate, block));
    ASSERT_TRUE(inst.start());
    ProcessBuffers buf(block);
    run_until_sleep(inst, buf, rate, 16000, tail_of(inst)->get(inst.plugin()));
    std::fill(buf.in[0].begin(), buf.in[0].end(), 0.0f);
    std::fill(buf.in[1].begin(), buf.in[1].end(), 0.0f);
    for (int k = 0; k < extra_blocks; ++k) inst.process(buf.make(block, nullptr, nullptr));
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < 16; ++k) {
      for (std::uint32_t i = 0; i < block; ++i) {
        const double t = static_cast<double>(k * block + i) / rate;
        buf.in[0][i] = buf.in[1][i] = 0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 700.0 * t));
      }
      inst.process(buf.make(block, nullptr, nullptr));
      if (k < 2) continue;  // the latency and the onset
      for (std::uint32_t i = 0; i < block; ++i) sum += double{buf.out[0][i]} * buf.out[0][i];
      n += block;
    }
    probe_rms[extra_blocks == 0 ? 0 : 1] = std::sqrt(sum / static_cast<double>(n));
  }
  ASSERT_GT(probe_rms[1], 1e-3);
  // 0.01 dB, far below the 0.1 dB anyone could tell; the chain measures
  // within 0.001 dB of it after a minute's sleep.
  EXPECT_NEAR(20.0 * std::log10(probe_rms[0] / probe_rms[1]), 0.0, 0.01);
}

// Hosts that mix in double precision hand over data64: the chain computes
// in single precision, so the output is the 32-bit path's for the inputs
// rounded to float, each sample converted back exactly, without allocating.
TEST(ClapWideBuffers, SixtyFourBitBuffersGiveTheThirtyTwoBitSamplesWithoutAllocating) {
  constexpr double rate = 48000.0;
  constexpr std::uint32_t max_frames = 1024;
  const Stereo in = tones(rate, 5 * max_frames + 33);
  const Stereo side = tones(rate, in.frames(), 0.8f);
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "separate buffers");
    FakeHost host;
    PluginInstance narrow(host);
    narrow.flush_set("ext", 1.0);
    ASSERT_TRUE(narrow.activate(rate, max_frames));
    ASSERT_TRUE(narrow.start());
    const Stereo expected = render(narrow, in, {}, {.block = 1000, .in_place = in_place, .sidechain = &side});

    PluginInstance wide(host);
    wide.flush_set("ext", 1.0);
    ASSERT_TRUE(wide.activate(rate, max_frames));
    ASSERT_TRUE(wide.start());
    std::array<std::vector<double>, 2> in64, out64, aux64;
    for (std::size_t c = 0; c < 2; ++c) {
      in64[c].assign(max_frames, 0.0);
      out64[c].assign(max_frames, 0.0);
      aux64[c].assign(max_frames, 0.0);
    }
    std::array<double*, 2> in_ptrs{in64[0].data(), in64[1].data()};
    std::array<double*, 2> out_ptrs = in_place ? in_ptrs : std::array<double*, 2>{out64[0].data(), out64[1].data()};
    std::array<double*, 2> aux_ptrs{aux64[0].data(), aux64[1].data()};
    std::array<clap_audio_buffer_t, 2> inputs{};
    inputs[0] = {nullptr, in_ptrs.data(), 2, 0, 0};
    inputs[1] = {nullptr, aux_ptrs.data(), 2, 0, 0};
    clap_audio_buffer_t output{nullptr, out_ptrs.data(), 2, 0, 0};
    std::vector<double> got_l, got_r;
    got_l.reserve(in.frames());
    got_r.reserve(in.frames());
    GuardCounts counts;
    for (std::size_t pos = 0; pos < in.frames(); pos += 1000) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1000, in.frames() - pos));
      for (std::uint32_t i = 0; i < n; ++i) {
        // Below half a float ulp: the same floats after rounding.
        in64[0][i] = in.l[pos + i] * (1.0 + 1e-9);
        in64[1][i] = in.r[pos + i];
        aux64[0][i] = side.l[pos + i];
        aux64[1][i] = side.r[pos + i];
      }
      clap_process_t p{};
      p.steady_time = static_cast<std::int64_t>(pos);
      p.frames_count = n;
      p.audio_inputs = inputs.data();
      p.audio_outputs = &output;
      p.audio_inputs_count = 2;
      p.audio_outputs_count = 1;
      clap_process_status status;
      {
        AllocGuard guard;
        status = wide.process(p);
        const GuardCounts g = guard.counts();
        counts.allocations += g.allocations;
        counts.frees += g.frees;
        counts.locks += g.locks;
      }
      ASSERT_EQ(status, CLAP_PROCESS_CONTINUE);
      got_l.insert(got_l.end(), out_ptrs[0], out_ptrs[0] + n);
      got_r.insert(got_r.end(), out_ptrs[1], out_ptrs[1] + n);
    }
    EXPECT_EQ(counts.total(), 0u) << "allocations, frees or locks in process";
    for (std::size_t i = 0; i < in.frames(); ++i) {
      ASSERT_EQ(got_l[i], static_cast<double>(expected.l[i])) << "sample " << i;
      ASSERT_EQ(got_r[i], static_cast<double>(expected.r[i])) << "sample " << i;
    }
  }
}

}  // namespace
}  // namespace fusko::test::clap
