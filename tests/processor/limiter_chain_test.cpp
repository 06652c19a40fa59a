// The opto limiter in the signal chain: stereo link by cell conductance, the
// external sidechain with and without an auxiliary input, a mono auxiliary
// driving both channels, the attack and release of each cell, and the
// plug-in limiting with its real preamp. Most cases run the chain with an
// identity preamp so that the signal at the limiter is known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <vector>

#include "devices/light_memory.hpp"
#include "devices/opto_limiter.hpp"
#include "processor/chain_doubles.hpp"
#include "processor/lib.hpp"
#include "processor/signal_chain_impl.hpp"

namespace fusko::processor {
namespace {

struct IdentityPreampDevices {
  using Preamp = test::RecordingPreamp;
  using Limiter = devices::OptoLimiter;
  using LightMemory = devices::LightMemory;
  static void prepare(Limiter& limiter) noexcept { ProductDevices::prepare(limiter); }
};

constexpr double rate = 48000.0;

// Blocks of 32 samples through a chain, keeping what the limiters show after each.
struct Rendered {
  std::vector<float> l, r;
  std::vector<double> g_left, g_right;  // cell conductance after each block
};

struct Harness {
  using Chain = SignalChain<IdentityPreampDevices>;
  ProcessorParams params;
  MeterBlock meters;
  std::optional<Chain> chain;

  explicit Harness(std::size_t cell = 0, bool external = false) {
    params.mix.set_value(1.0);
    params.cell.set_value(static_cast<double>(cell));
    params.ext.set_value(external ? 1.0 : 0.0);
    params.set().prepare_smoothers(rate);
    chain.emplace(rate, params, RebuildLink<test::RecordingPreamp>{});
  }

  Rendered run(const std::vector<float>& l, const std::vector<float>& r, const std::vector<const std::vector<float>*>& aux = {}) {
    Rendered out{std::vector<float>(l.size()), std::vector<float>(l.size()), {}, {}};
    constexpr std::size_t block = 32;
    for (std::size_t pos = 0; pos < l.size(); pos += block) {
      const std::size_t n = std::min(block, l.size() - pos);
      const float* in[2] = {l.data() + pos, r.data() + pos};
      float* o[2] = {out.l.data() + pos, out.r.data() + pos};
      const float* side[2] = {nullptr, nullptr};
      for (std::size_t c = 0; c < aux.size(); ++c) side[c] = aux[c]->data() + pos;
      framework::AudioBlock b;
      b.in = in;
      b.out = o;
      b.channels = 2;
      b.aux = aux.empty() ? nullptr : side;
      b.aux_channels = static_cast<std::uint32_t>(aux.size());
      b.frames = static_cast<std::uint32_t>(n);
      chain->process(b, meters);
      out.g_left.push_back(chain->limiter(0).cell_conductance());
      out.g_right.push_back(chain->limiter(1).cell_conductance());
    }
    return out;
  }
};

std::vector<float> tone(std::size_t samples, float amplitude, double hz = 1000.0) {
  std::vector<float> t(samples);
  for (std::size_t n = 0; n < samples; ++n)
    t[n] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate));
  return t;
}

std::vector<float> scaled(const std::vector<float>& v, float k) {
  std::vector<float> out(v);
  for (float& s : out) s *= k;
  return out;
}

double peak(const std::vector<float>& v, std::size_t from) {
  double p = 0.0;
  for (std::size_t n = from; n < v.size(); ++n) p = std::max(p, std::abs(static_cast<double>(v[n])));
  return p;
}

double gain_reduction_db(double g) { return 20.0 * std::log10(1.0 + 10000.0 * g); }

// With the identity preamp and the default settings the limiter sees about
// 24 × the input (INPUT +6 dB, the capsule and feed gains, the 15 % clean
// blend), so 0.0125 puts it some 11 dB above the default THRESHOLD's window
// of 0.087 and 0.00125 9 dB below it.
constexpr float loud = 0.0125f;
constexpr float quiet = 0.00125f;
// The sidechain takes only INPUT's gain of 2: 0.15 is 11 dB above the window.
constexpr float side_loud = 0.15f;

TEST(LimiterChain, TheLinkGivesTheQuieterChannelTheLouderOnesGainReduction) {
  Harness h;
  const std::vector<float> l = tone(24000, loud);
  const Rendered out = h.run(l, scaled(l, 0.1f));
  ASSERT_GT(gain_reduction_db(out.g_left.back()), 3.0) << "the loud channel limits";
  EXPECT_LT(gain_reduction_db(out.g_right.back()), 0.01) << "the quiet channel's own cell stays dark";
  // Everything after the limiter is linear and the same for both channels,
  // and the link scales the right output by (GR + 1e-4)/(GL + 1e-4), which
  // turns its own dark stage gain into the left one's: the right output is a
  // tenth of the left one. What is left is the stage's own deviation from
  // 1/(1 + 10 000·G) (coupling high-passes, op-amp loop gain: about 1e-3).
  const double p = peak(out.l, 12000);
  for (std::size_t n = 12000; n < out.l.size(); ++n) {
    ASSERT_NEAR(out.r[n], 0.1 * out.l[n], 2e-3 * 0.1 * p) << "sample " << n;
  }
}

TEST(LimiterChain, ExternalModeWithoutAnAuxiliaryInputOnlyScalesByTheDarkCellDivider) {
  // Eleven dB above the window the main signal would be limited; driven by
  // silence the cells stay dark and divide by 1e-4/(G + 1e-4) alone.
  Harness c3(0, true), c4(3, true);
  const std::vector<float> l = tone(9600, loud);
  const Rendered a = c3.run(l, l);
  const Rendered b = c4.run(l, l);
  EXPECT_LT(std::abs(c3.chain->limiter(0).led_current()), 1e-9);
  const double g3 = a.g_left.back();
  const double g4 = b.g_left.back();
  EXPECT_NEAR(g3, 1e-7, 1e-9);    // VTL5C3, 10 MΩ dark
  EXPECT_NEAR(g4, 2.5e-6, 1e-9);  // VTL5C4, 400 kΩ dark
  const double ratio = (1e-4 / (g4 + 1e-4)) / (1e-4 / (g3 + 1e-4));
  const double p = peak(a.l, 4800);
  for (std::size_t n = 4800; n < l.size(); ++n) {
    // Same signal, two constant dividers: float rounding of the chain (1e-6).
    ASSERT_NEAR(b.l[n], ratio * a.l[n], 1e-5 * p) << "sample " << n;
  }
  // And nothing limits: a signal ten times quieter through the circuit in
  // internal mode comes out a tenth as loud, up to the stage's own 1e-3.
  Harness internal;
  const Rendered q = internal.run(scaled(l, 0.1f), scaled(l, 0.1f));
  EXPECT_NEAR(peak(a.l, 4800) / peak(q.l, 4800), 10.0, 10.0 * 2e-3);
}

TEST(LimiterChain, ExternalModeLimitsTheMainSignalByTheSidechain) {
  Harness ext(0, true), plain(0, true);
  const std::vector<float> main = tone(24000, quiet, 441.0);
  const std::vector<float> side = tone(24000, side_loud);
  const Rendered with = ext.run(main, main, {&side, &side});
  const Rendered without = plain.run(main, main);
  const double gr = gain_reduction_db(std::max(with.g_left.back(), with.g_right.back()));
  ASSERT_GT(gr, 3.0);
  // The main signal follows the sidechain's cell: its level drops by the
  // cell's divider. The cell ripples with the tone, so the comparison is of
  // peaks over the last 100 ms against the divider there, within 0.5 dB.
  const double drop_db = 20.0 * std::log10(peak(without.l, 19200) / peak(with.l, 19200));
  EXPECT_NEAR(drop_db, gr, 0.5);
  EXPECT_EQ(with.g_left.back(), with.g_right.back()) << "linked: both channels take the larger conductance";
}

TEST(LimiterChain, AMonoAuxiliaryInputDrivesBothChannels) {
  Harness mono(0, true);
  const std::vector<float> main = tone(9600, quiet, 441.0);
  const std::vector<float> side = tone(9600, side_loud);
  const Rendered out = mono.run(main, main, {&side});
  ASSERT_GT(gain_reduction_db(out.g_left.back()), 3.0);
  // The same drive into two identical circuits: the same state, bit for bit.
  const devices::OptoLimiter& a = mono.chain->limiter(0);
  const devices::OptoLimiter& b = mono.chain->limiter(1);
  for (std::size_t k = 0; k < a.unknowns; ++k) EXPECT_EQ(a.x[k], b.x[k]) << "unknown " << k;
  for (std::size_t n = 0; n < out.l.size(); ++n) ASSERT_EQ(out.l[n], out.r[n]) << "sample " << n;
}

// Time from the start of a burst until the gain reduction (dB) reaches 63 %
// of its value at the burst's end, and from the burst's end until it falls
// below 37 % of that value. Blocks of 32 samples (0.67 ms) are the resolution.
struct Timing {
  double attack_ms;
  double release_ms;  // NaN: not released within the run
  double depth_db;
};

Timing burst_timing(std::size_t cell) {
  constexpr std::size_t burst = 9600;  // 0.2 s, about 11 dB above the window
  constexpr std::size_t after = 38400;  // 0.8 s of a tone far below it: the slowest cell releases in 0.23 s
  Harness h(cell);
  std::vector<float> in = tone(burst + after, loud);
  for (std::size_t n = burst; n < in.size(); ++n) in[n] *= 0.1f;
  const Rendered out = h.run(in, in);
  const std::size_t end_block = burst / 32 - 1;
  const double depth = gain_reduction_db(out.g_left[end_block]);
  Timing t{std::nan(""), std::nan(""), depth};
  for (std::size_t b = 0; b <= end_block; ++b) {
    if (gain_reduction_db(out.g_left[b]) >= 0.63 * depth) {
      t.attack_ms = static_cast<double>((b + 1) * 32) / rate * 1000.0;
      break;
    }
  }
  for (std::size_t b = end_block + 1; b < out.g_left.size(); ++b) {
    if (gain_reduction_db(out.g_left[b]) <= 0.37 * depth) {
      t.release_ms = static_cast<double>((b - end_block) * 32) / rate * 1000.0;
      break;
    }
  }
  return t;
}

TEST(LimiterChain, AttackAndReleaseComeFromTheCell) {
  constexpr const char* names[8] = {"VTL5C3", "VTL5C1", "VTL5C2", "VTL5C4",
                                    "VTL5C9", "VTL5C10", "NSL-32SR3", "NSL-32SR3S"};
  std::vector<Timing> timings;
  for (std::size_t cell = 0; cell < 8; ++cell) {
    timings.push_back(burst_timing(cell));
    const Timing& t = timings.back();
    std::printf("  %-11s depth %5.2f dB  attack %7.2f ms  release %8.2f ms\n", names[cell], t.depth_db, t.attack_ms,
                t.release_ms);
    EXPECT_GT(t.depth_db, 1.0) << names[cell];
    EXPECT_FALSE(std::isnan(t.attack_ms)) << names[cell];
  }
  // The NSL-32SR3S recovers within milliseconds, the VTL5C4 over a fifth of
  // a second (its recovery gain is 24 against 655).
  EXPECT_LT(timings[7].release_ms, timings[3].release_ms);
}

// The plug-in as it ships, real preamp included.
TEST(LimiterChain, ThePluginLimitsAndMetersItsGainReduction) {
  struct Case {
    const char* fact;
    float amplitude;
    bool limits;
  };
  const Case cases[] = {
      {"a quiet tone passes without gain reduction", 0.002f, false},
      {"a loud tone lights the lamp and is limited", 0.2f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    ProcessorPlugin plugin;
    framework::BufferConfig config;
    config.sample_rate = rate;
    config.mode = framework::ProcessMode::offline;
    ASSERT_TRUE(plugin.initialise(config));
    const std::vector<float> in = tone(24000, c.amplitude);
    std::vector<float> out_l(in.size()), out_r(in.size());
    float deepest = 0.0f;
    float brightest = 0.0f;
    for (std::size_t pos = 0; pos < in.size(); pos += 256) {
      const float* ins[2] = {in.data() + pos, in.data() + pos};
      float* outs[2] = {out_l.data() + pos, out_r.data() + pos};
      framework::AudioBlock b;
      b.in = ins;
      b.out = outs;
      b.channels = 2;
      b.frames = static_cast<std::uint32_t>(std::min<std::size_t>(256, in.size() - pos));
      plugin.process(b);
      deepest = std::min(deepest, plugin.meters().gain_reduction_db.load());
      brightest = std::max(brightest, plugin.meters().lamp_current_ma.load());
    }
    if (c.limits) {
      EXPECT_LT(deepest, -3.0f);
      EXPECT_GT(brightest, 1.0f);  // mA
    } else {
      EXPECT_GT(deepest, -0.5f);
      EXPECT_LT(brightest, 1e-3f);
    }
    for (std::size_t n = 0; n < in.size(); ++n) ASSERT_TRUE(std::isfinite(out_l[n]) && std::isfinite(out_r[n]));
  }
}

}  // namespace
}  // namespace fusko::processor
