// The life cycle a host drives: activation at a rate (and its refusals), the
// latency it reports, start/process/stop/deactivate cycles at several rates
// and block sizes, and the floating-point mode handed back after process.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <thread>

#include "clap_fixture.hpp"

namespace fusko::test::clap {
namespace {

bool all_finite(const Stereo& s) {
  for (std::size_t i = 0; i < s.frames(); ++i)
    if (!std::isfinite(s.l[i]) || !std::isfinite(s.r[i])) return false;
  return true;
}

double energy(const Stereo& s) {
  double e = 0.0;
  for (std::size_t i = 0; i < s.frames(); ++i) e += double{s.l[i]} * s.l[i] + double{s.r[i]} * s.r[i];
  return e;
}

TEST(ClapLifecycle, LatencyDependsOnTheRateAlone) {
  struct Case {
    const char* fact;
    double rate;
    std::uint32_t latency;
  };
  const Case cases[] = {
      {"44.1 kHz: 45 for the oversamplers + 5 for the capsule", 44100.0, 50},
      {"48 kHz: 45 + 5", 48000.0, 50},
      {"88.2 kHz: 79 + 9", 88200.0, 88},
      {"96 kHz: 79 + 10", 96000.0, 89},
      {"176.4 kHz: 181 + 18", 176400.0, 199},
      {"192 kHz: 181 + 20", 192000.0, 201},
  };
  FakeHost host;
  PluginInstance inst(host);
  for (const Case& c : cases) {
    for (const double os : {0.0, 1.0, 2.0}) {
      SCOPED_TRACE(std::string(c.fact) + ", os " + std::to_string(static_cast<int>(os)));
      inst.flush_set("os", os);
      ASSERT_TRUE(inst.activate(c.rate));
      EXPECT_EQ(inst.latency()->get(inst.plugin()), c.latency);
      // Changing the oversampling while running does not move the latency.
      inst.flush_set("os", os == 2.0 ? 0.0 : 2.0);
      EXPECT_EQ(inst.latency()->get(inst.plugin()), c.latency);
      inst.deactivate();
    }
  }
}

TEST(ClapLifecycle, ActivationIsRefusedOutsideTheSupportedRates) {
  struct Case {
    const char* fact;
    double rate;
    bool accepted;
  };
  const Case cases[] = {
      {"500 Hz is too low", 500.0, false},
      {"just below 1 kHz is too low", 999.999, false},
      {"1 kHz is the lowest rate", 1000.0, true},
      {"8 kHz, a telephone rate", 8000.0, true},
      {"3.2 MHz is the highest rate", 3.2e6, true},
      {"just above 3.2 MHz is too high", 3200000.001, false},
      {"10 MHz is too high", 1.0e7, false},
      {"zero is refused", 0.0, false},
      {"a negative rate is refused", -48000.0, false},
      {"NaN is refused", std::nan(""), false},
      {"infinity is refused", HUGE_VAL, false},
  };
  FakeHost host;
  PluginInstance inst(host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(inst.activate(c.rate), c.accepted);
    inst.deactivate();
  }
  // A refusal leaves the instance usable.
  ASSERT_FALSE(inst.activate(500.0));
  EXPECT_TRUE(inst.activate(48000.0));
  EXPECT_EQ(inst.latency()->get(inst.plugin()), 50u);
}

TEST(ClapLifecycle, ActivationOffTheMainThreadIsRefused) {
  FakeHost host;  // this thread is the host's main thread
  PluginInstance inst(host);
  bool accepted = true;
  std::thread other([&] { accepted = inst.plugin()->activate(inst.plugin(), 48000.0, 1, 512); });
  other.join();
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(inst.activate(48000.0, 512));
}

// Each rate, each block size: activate, start, process 0.1 s, stop,
// deactivate. The chain works sample by sample, so how the host cuts the
// audio into blocks must not change a single output sample.
TEST(ClapLifecycle, CyclesAtSeveralRatesAndBlockSizesGiveFiniteOutputIndependentOfBlockSize) {
  const double rates[] = {16000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};
  const std::uint32_t blocks[] = {512, 1, 64, 1000, 4096};
  FakeHost host;
  PluginInstance inst(host);
  for (const double rate : rates) {
    const Stereo in = tones(rate, static_cast<std::size_t>(rate * 0.1));
    Stereo first;
    for (const std::uint32_t block : blocks) {
      SCOPED_TRACE(rate_name(rate) + ", block " + std::to_string(block));
      ASSERT_TRUE(inst.activate(rate, 4096));
      ASSERT_TRUE(inst.start());
      const Stereo out = render(inst, in, {}, {.block = block});
      inst.stop();
      inst.deactivate();
      EXPECT_TRUE(all_finite(out));
      EXPECT_GT(energy(out), 0.0) << "the signal passes";
      if (first.frames() == 0) {
        first = out;
      } else {
        EXPECT_TRUE(out.l == first.l && out.r == first.r) << "output depends on the block size";
      }
    }
  }
}

TEST(ClapLifecycle, ResetClearsTheHistory) {
  FakeHost host;
  PluginInstance inst(host);
  const Stereo in = tones(48000.0, 9600);
  ASSERT_TRUE(inst.activate(48000.0, 512));
  ASSERT_TRUE(inst.start());
  const Stereo first = render(inst, in);
  inst.plugin()->reset(inst.plugin());
  const Stereo again = render(inst, in);
  EXPECT_TRUE(again.l == first.l && again.r == first.r);
}

TEST(ClapLifecycle, ProcessWhileInactiveIsAnError) {
  FakeHost host;
  PluginInstance inst(host);
  ProcessBuffers buf(64);
  const clap_process_t p = buf.make(64, nullptr, nullptr);
  EXPECT_EQ(inst.process(p), CLAP_PROCESS_ERROR);
}

// Flush-to-zero belongs to the plug-in's process call only: the host gets
// its own floating-point mode back, whatever it was.
TEST(ClapLifecycle, ProcessRestoresTheHostsFloatingPointMode) {
  constexpr unsigned ftz_daz = 0x8040u;         // MXCSR flush-to-zero | denormals-are-zero
  constexpr unsigned round_toward_zero = 0x6000u;
  constexpr unsigned status_flags = 0x3Fu;     // sticky exception flags, set by any arithmetic
  struct Case {
    const char* fact;
    unsigned mode;
  };
  const unsigned original = _mm_getcsr();
  const unsigned plain = original & ~(ftz_daz | round_toward_zero | status_flags);
  const Case cases[] = {
      {"a host without flush-to-zero keeps it off", plain},
      {"a host with flush-to-zero keeps it on", plain | ftz_daz},
      {"a host rounding toward zero keeps its rounding and no flush-to-zero", plain | round_toward_zero},
  };
  FakeHost host;
  PluginInstance inst(host);
  ASSERT_TRUE(inst.activate(48000.0, 256));
  ASSERT_TRUE(inst.start());
  ProcessBuffers buf(256);
  buf.input_count = 1;
  for (std::size_t i = 0; i < 256; ++i) buf.in[0][i] = buf.in[1][i] = 1e-40f;  // denormal input
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    _mm_setcsr(c.mode);
    const clap_process_t p = buf.make(256, nullptr, nullptr);
    const clap_process_status status = inst.process(p);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(original);
    EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(after & ~status_flags, c.mode & ~status_flags);
  }
}

}  // namespace
}  // namespace fusko::test::clap
