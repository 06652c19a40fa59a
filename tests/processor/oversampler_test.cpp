// Half-band design and the oversampler's modes: latency, gain, rejection,
// preamp call rate, resets and the real-time contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "processor/half_band.hpp"
#include "processor/oversampler.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::processor {
namespace {

constexpr double pi = std::numbers::pi;

// ---------------------------------------------------------------- doubles

struct IdentityPreamp {
  float process(float x) noexcept { return x; }
};

struct CountingPreamp {
  std::size_t calls = 0;
  float process(float x) noexcept {
    ++calls;
    return x;
  }
};

// Passes the signal on and keeps what it saw at the internal rate.
struct RecordingPreamp {
  std::vector<float> seen;
  float process(float x) {
    seen.push_back(x);
    return x;
  }
};

// Ignores its input and produces a tone at the internal rate, as a preamp
// with strong harmonics would above the host's Nyquist frequency.
struct TonePreamp {
  double cycles_per_sample;
  double amplitude;
  std::size_t n = 0;
  float process(float) noexcept {
    return static_cast<float>(amplitude * std::sin(2.0 * pi * cycles_per_sample * static_cast<double>(n++)));
  }
};

// A state that remembers its inputs nonlinearly: any sample given to the
// wrong channel, twice, out of order or not at all changes what follows.
// Inputs within ±2 keep it within ±3.
struct MemoryPreamp {
  float state = 0.0f;
  float process(float x) noexcept {
    state = 0.6f * state + 0.3f * x + 0.1f * state * x;
    return state;
  }
};

// The same with a pair step, which counts its calls.
struct PairingPreamp : MemoryPreamp {
  std::size_t pairs = 0;
  static std::array<float, 2> process_pair(PairingPreamp& a, PairingPreamp& b, float xa, float xb) noexcept {
    ++a.pairs;
    ++b.pairs;
    return {a.process(xa), b.process(xb)};
  }
};

// ---------------------------------------------------------------- helpers

template <class Preamp>
std::vector<float> run(Oversampler& os, Preamp& preamp, const std::vector<float>& in) {
  std::vector<float> out;
  out.reserve(in.size());
  for (float x : in) out.push_back(os.process(x, preamp));
  return out;
}

std::vector<float> impulse(std::size_t length, std::size_t at) {
  std::vector<float> v(length, 0.0f);
  v[at] = 1.0f;
  return v;
}

std::vector<float> sine(std::size_t length, double cycles_per_sample, double amplitude) {
  std::vector<float> v(length);
  for (std::size_t n = 0; n < length; ++n)
    v[n] = static_cast<float>(amplitude * std::sin(2.0 * pi * cycles_per_sample * static_cast<double>(n)));
  return v;
}

std::vector<float> noise(std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(length);
  for (float& x : v) x = dist(rng);
  return v;
}

std::size_t peak_index(const std::vector<float>& v) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
  return best;
}

// Least-squares fit of one tone over a window that holds a whole number of
// its cycles (and of every image's), where sine and cosine are orthogonal to
// each other and to the images.
struct ToneFit {
  double amplitude;
  double residual_rms;  // everything that is not the tone
};

ToneFit fit_tone(const std::vector<float>& x, std::size_t begin, std::size_t count, double cycles_per_sample) {
  double a = 0.0;
  double b = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double phase = 2.0 * pi * cycles_per_sample * static_cast<double>(begin + i);
    a += x[begin + i] * std::cos(phase);
    b += x[begin + i] * std::sin(phase);
  }
  a *= 2.0 / static_cast<double>(count);
  b *= 2.0 / static_cast<double>(count);
  double residual = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double phase = 2.0 * pi * cycles_per_sample * static_cast<double>(begin + i);
    const double e = x[begin + i] - a * std::cos(phase) - b * std::sin(phase);
    residual += e * e;
  }
  return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(count))};
}

double rms(const std::vector<float>& x, std::size_t begin, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = begin; i < begin + count; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(count));
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// Preamp calls per host sample, by mode.
double rate_factor(int mode) { return std::ldexp(1.0, mode - 2); }
// Half-band stages a sample passes in a mode, down and back up.
int stage_passes(int mode) { return 2 * std::abs(mode - 2); }

// A Kaiser half-band with beta = 10.06 is designed for about 100 dB of
// stop-band rejection (A = beta / 0.1102 + 8.7) and, being a half-band, the
// same 1e-5 pass-band ripple. The checks below leave 10 dB of that for the
// estimate's error on the short 23-tap stage, float coefficients and
// arithmetic, and several images adding up.
constexpr double min_rejection_db = 90.0;
// Pass-band gain: up to four passes through stages of 1e-5 ripple each.
constexpr double passband_gain_tolerance = 1e-4;

// ---------------------------------------------------------------- design

// The half-band prototype computed independently: the standard library's
// Bessel function instead of our series.
std::vector<double> reference_half_band(std::size_t n) {
  std::vector<double> h(n);
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double t = 2.0 * static_cast<double>(j) + 1.0;
    const double u = t / (2.0 * static_cast<double>(n));
    const double w = std::cyl_bessel_i(0.0, 10.06 * std::sqrt(1.0 - u * u)) / std::cyl_bessel_i(0.0, 10.06);
    h[j] = std::sin(t * pi / 2.0) / (t * pi) * w;
    sum += h[j];
  }
  for (double& v : h) v *= 0.25 / sum;
  return h;
}

TEST(BesselI0, SeriesMatchesTheStandardLibrary) {
  struct Case {
    const char* fact;
    double z;
  };
  const Case cases[] = {
      {"I0(0) is 1", 0.0},
      {"small argument", 0.5},
      {"window edge of a 79-tap stage", 10.06 * std::sqrt(1.0 - (39.0 / 40.0) * (39.0 / 40.0))},
      {"mid argument", 5.0},
      {"window centre, beta = 10.06", 10.06},
      {"large argument, many terms", 30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const double expected = std::cyl_bessel_i(0.0, c.z);
    // A sum of positive terms in double: a few dozen roundings of 1.1e-16.
    EXPECT_NEAR(bessel_i0(c.z), expected, 1e-14 * expected);
  }
}

TEST(HalfBandStage, DesignIsTheKaiserHalfBandWithUnitDcGain) {
  struct Case {
    const char* fact;
    std::size_t n;
  };
  const Case cases[] = {
      {"stage A: 79-tap half-band", 20},
      {"stage B: 23-tap half-band", 6},
      {"smallest stage: 3 taps, branch 0.5 0.5", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const std::size_t n = c.n;
    HalfBandStage stage(n);
    const std::vector<double> h = reference_half_band(n);

    const auto coeffs = stage.coefficients();
    ASSERT_EQ(coeffs.size(), 2 * n);
    for (std::size_t k = 0; k < 2 * n; ++k) {
      EXPECT_EQ(coeffs[k], coeffs[2 * n - 1 - k]) << "branch not symmetric at " << k;
    }

    // Read the full filter g (4N - 1 taps at the doubled rate) back from the
    // decimator: an impulse as the earlier input gives the odd-index taps, as
    // the later input the even-index ones.
    const std::size_t taps = 4 * n - 1;
    std::vector<float> g(taps, -1.0f);
    {
      HalfBandStage s(n);
      for (std::size_t t = 0; 2 * t + 1 < taps; ++t) g[2 * t + 1] = s.decimate(t == 0 ? 1.0f : 0.0f, 0.0f);
    }
    {
      HalfBandStage s(n);
      for (std::size_t t = 0; 2 * t < taps; ++t) g[2 * t] = s.decimate(0.0f, t == 0 ? 1.0f : 0.0f);
    }
    const std::size_t centre = 2 * n - 1;
    EXPECT_EQ(g[centre], 0.5f);
    double dc_gain = 0.0;
    for (std::size_t i = 0; i < taps; ++i) {
      dc_gain += g[i];
      EXPECT_EQ(g[i], g[taps - 1 - i]) << "full filter not symmetric at " << i;
      const std::size_t distance = i > centre ? i - centre : centre - i;
      if (distance == 0) continue;
      if (distance % 2 == 0) {
        EXPECT_EQ(g[i], 0.0f) << "even-distance tap " << i;
      } else {
        // Rounding the same double to float: the values agree within 4 ulp.
        EXPECT_FLOAT_EQ(g[i], static_cast<float>(h[(distance - 1) / 2])) << "tap " << i;
      }
    }
    // 2N float coefficients, each rounded by at most 2^-25 relative.
    EXPECT_NEAR(dc_gain, 1.0, static_cast<double>(2 * n) * 6e-8);

    // The interpolator is the same filter with the gain of 2 that makes up
    // for the inserted zeros, one high-rate sample later.
    HalfBandStage s(n);
    std::vector<float> up;
    for (std::size_t t = 0; t < 2 * n + 1; ++t) {
      const SamplePair p = s.interpolate(t == 0 ? 1.0f : 0.0f);
      up.push_back(p.first);
      up.push_back(p.second);
    }
    EXPECT_EQ(up[0], 0.0f);
    for (std::size_t m = 0; m < taps; ++m) EXPECT_EQ(up[m + 1], 2.0f * g[m]) << "interpolated sample " << m + 1;
  }
}

// Two stages stepped together give each what its own calls give, bit for
// bit: sizes whose 2N taps are all tail (n = 1), partly tail (n = 3) and
// whole groups of four (the oversampler's 6 and 20). The second pair of
// stages starts from a different history so that crossed rings would show.
TEST(HalfBandStage, TwoStagesTogetherAreEachTheStageAlone) {
  const std::vector<float> xs = noise(300, 21), xt = noise(300, 22);
  for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{6}, std::size_t{20}}) {
    SCOPED_TRACE(::testing::Message() << "n " << n);
    HalfBandStage alone_s(n), alone_t(n), pair_s(n), pair_t(n);
    for (std::size_t i = 0; i < n; ++i) {
      (void)alone_t.interpolate(0.5f);
      (void)pair_t.interpolate(0.5f);
      (void)alone_t.decimate(-0.5f, 0.25f);
      (void)pair_t.decimate(-0.5f, 0.25f);
    }
    fusko::test::AllocGuard guard;
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      const SamplePair want_s = alone_s.interpolate(xs[i]), want_t = alone_t.interpolate(xt[i]);
      const std::array<SamplePair, 2> got = HalfBandStage::interpolate_pair(pair_s, pair_t, xs[i], xt[i]);
      ASSERT_EQ(got[0].first, want_s.first) << "sample " << i;
      ASSERT_EQ(got[0].second, want_s.second) << "sample " << i;
      ASSERT_EQ(got[1].first, want_t.first) << "sample " << i;
      ASSERT_EQ(got[1].second, want_t.second) << "sample " << i;

      const float down_s = alone_s.decimate(xs[i], xs[i + 1]), down_t = alone_t.decimate(xt[i], xt[i + 1]);
      const std::array<float, 2> down = HalfBandStage::decimate_pair(pair_s, pair_t, xs[i], xs[i + 1], xt[i], xt[i + 1]);
      ASSERT_EQ(down[0], down_s) << "sample " << i;
      ASSERT_EQ(down[1], down_t) << "sample " << i;
    }
    EXPECT_EQ(guard.counts().total(), 0u);
  }
}

// Every stage size sums its dots in one order, four partial sums over the
// taps in steps of four, then ((0 + 1) + (2 + 3)) + the tail, whether its
// length is a constant the loops unroll for (the oversampler's 6 and 20) or
// not (1, 3, 7): the renders keep their bits only in that order. The
// reference keeps its own histories, newest last.
TEST(HalfBandStage, EverySizeSumsItsTapsInTheSameOrder) {
  const auto reference_dot = [](std::span<const float> c, const std::vector<float>& h) {
    const std::size_t n = c.size();
    const float* x = h.data() + (h.size() - n);
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4)
      for (std::size_t l = 0; l < 4; ++l) acc[l] += c[k + l] * x[k + l];
    float tail = 0.0f;
    for (; k < n; ++k) tail += c[k] * x[k];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + tail;
  };
  const std::vector<float> xs = noise(400, 23);
  for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{6}, std::size_t{7}, std::size_t{20}}) {
    SCOPED_TRACE(::testing::Message() << "n " << n);
    HalfBandStage stage(n);
    const auto c = stage.coefficients();
    std::vector<float> up(2 * n, 0.0f), branch(2 * n, 0.0f), delay(n, 0.0f);
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      up.push_back(xs[i]);
      const SamplePair u = stage.interpolate(xs[i]);
      ASSERT_EQ(u.second, reference_dot(c, up)) << "interpolated, sample " << i;
      branch.push_back(xs[i + 1]);
      delay.push_back(xs[i]);
      const float d = delay[delay.size() - n];
      ASSERT_EQ(stage.decimate(xs[i], xs[i + 1]), 0.5f * (d + reference_dot(c, branch))) << "decimated, sample " << i;
    }
  }
}

// ---------------------------------------------------------------- rate table

TEST(OversamplingModes, SettingAndHostRatePickModeLatencyAndInternalRate) {
  struct Case {
    const char* fact;
    int os;
    double host_rate;
    int mode;
    std::size_t lmax;
    double internal;
  };
  const Case cases[] = {
      {"2x at 44.1 kHz runs the preamp at 88.2 kHz", 1, 44100.0, 3, 45, 88200.0},
      {"OFF at 48 kHz runs at the host rate", 0, 48000.0, 2, 45, 48000.0},
      {"4x at 48 kHz runs at 192 kHz", 2, 48000.0, 4, 45, 192000.0},
      {"just below 66 kHz is still the 48 kHz family", 1, 65999.0, 3, 45, 131998.0},
      {"exactly 66 kHz is the 96 kHz family", 1, 66000.0, 2, 79, 66000.0},
      {"OFF at 96 kHz halves the rate", 0, 96000.0, 1, 79, 48000.0},
      {"4x at 96 kHz doubles it", 2, 96000.0, 3, 79, 192000.0},
      {"just below 132 kHz is still the 96 kHz family", 2, 131999.0, 3, 79, 263998.0},
      {"exactly 132 kHz is the 192 kHz family", 2, 132000.0, 2, 181, 132000.0},
      {"OFF at 192 kHz quarters the rate", 0, 192000.0, 0, 181, 48000.0},
      {"2x at 176.4 kHz halves it", 1, 176400.0, 1, 181, 88200.0},
      {"a setting above 2 reads as 4x", 7, 48000.0, 4, 45, 192000.0},
      {"a negative setting reads as OFF", -3, 96000.0, 1, 79, 48000.0},
      {"16 kHz keeps its family's rule: OFF at the host rate", 0, 16000.0, 2, 45, 16000.0},
      {"384 kHz keeps its family's rule: OFF at a quarter", 0, 384000.0, 0, 181, 96000.0},
      {"just below 16 kHz OFF runs 4 times up, at 63.996 kHz", 0, 15999.0, 4, 49, 63996.0},
      {"8 kHz OFF runs 8 times up, at 64 kHz", 0, 8000.0, 5, 50, 64000.0},
      {"11.025 kHz 2x runs 8 times up, at 88.2 kHz", 1, 11025.0, 5, 49, 88200.0},
      {"12345.678 Hz 4x runs 16 times up", 2, 12345.678, 6, 49, 197530.848},
      {"1 kHz OFF runs 64 times up, at 64 kHz", 0, 1000.0, 8, 50, 64000.0},
      {"1 kHz 4x runs 256 times up, at 256 kHz", 2, 1000.0, 10, 50, 256000.0},
      {"just above 384 kHz OFF runs at an eighth, 48 kHz", 0, 384001.0, -1, 385, 48000.125},
      {"705.6 kHz OFF runs at a sixteenth, 44.1 kHz", 0, 705600.0, -2, 793, 44100.0},
      {"768 kHz 4x runs at a quarter, 192 kHz", 2, 768000.0, 0, 793, 192000.0},
      {"1.6 MHz OFF runs at a 32nd, 50 kHz", 0, 1.6e6, -3, 1609, 50000.0},
      {"3.2 MHz OFF runs at a 64th, 50 kHz", 0, 3.2e6, -4, 3241, 50000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const int mode = oversampling_mode_index(c.os, c.host_rate);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(max_latency_for_rate(c.host_rate), c.lmax);
    EXPECT_EQ(internal_rate(c.host_rate, mode), c.internal);
    // The padding target is the latency of the slowest usable mode.
    EXPECT_LE(mode_latency(mode), c.lmax);
    // The stages built for the rate cover the mode.
    EXPECT_LE(std::abs(mode - 2), max_octaves_for_rate(c.host_rate));
  }
}

// ---------------------------------------------------------------- latency

// Below a quarter of the host rate an impulse folds too (it is not band-limited
// to the preamp's rate) and its peak moves by a sample or two with the group
// phase; those modes' latency is shown with tones (ToneBelowBandEdge...).
TEST(Oversampler, ImpulseComesOutLateByTheModeLatencyAtEveryPhase) {
  struct Case {
    const char* fact;
    int mode;
    std::size_t latency;
  };
  const Case cases[] = {
      {"quarter rate: two decimations and two interpolations", 0, 181},
      {"half rate: 79-tap stage down and up", 1, 79},
      {"host rate: no resampling", 2, 0},
      {"double rate: 79-tap stage up and down", 3, 39},
      {"quadruple rate: both stages up and down", 4, 45},
      {"8 times: one long and two short stages", 5, 48},
      {"256 times: one long and seven short stages", 10, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mode_latency(c.mode), c.latency);
    // Positions within the group of the decimating modes (all of a 4-sample
    // group, the first and last few of a longer one).
    for (const std::size_t phase : {0, 1, 2, 3, 61, 62, 63}) {
      SCOPED_TRACE(::testing::Message() << c.fact << ", impulse at group phase " << phase);
      Oversampler os(0, c.mode);  // no alignment padding: the bare resampling
      IdentityPreamp id;
      const std::size_t at = 4096 + phase;
      const std::vector<float> out = run(os, id, impulse(at + c.latency + 4096, at));
      EXPECT_EQ(os.alignment_delay(), 0u);
      EXPECT_EQ(peak_index(out), at + c.latency);
    }
  }
}

TEST(Oversampler, AlignmentDelayMakesEveryUsableModeReachLmax) {
  struct Case {
    const char* fact;
    double host_rate;
    std::size_t lmax;
  };
  const Case cases[] = {
      {"44.1 kHz: modes 2, 3, 4 all 45 samples late", 44100.0, 45},
      {"48 kHz: modes 2, 3, 4 all 45 samples late", 48000.0, 45},
      {"88.2 kHz: modes 1, 2, 3 all 79 samples late", 88200.0, 79},
      {"96 kHz: modes 1, 2, 3 all 79 samples late", 96000.0, 79},
      {"176.4 kHz: modes 0, 1, 2 all 181 samples late", 176400.0, 181},
      {"192 kHz: modes 0, 1, 2 all 181 samples late", 192000.0, 181},
      {"1 kHz: modes 8, 9, 10 all 50 samples late", 1000.0, 50},
      {"11.025 kHz: modes 4, 5, 6 all 49 samples late", 11025.0, 49},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(max_latency_for_rate(c.host_rate), c.lmax);
    for (int setting = 0; setting <= 2; ++setting) {
      SCOPED_TRACE(::testing::Message() << c.fact << ", os setting " << setting);
      const int mode = oversampling_mode_index(setting, c.host_rate);
      Oversampler os(c.lmax, mode);
      EXPECT_EQ(os.mode(), mode);
      EXPECT_EQ(os.alignment_delay(), c.lmax - mode_latency(mode));
      IdentityPreamp id;
      const std::vector<float> out = run(os, id, impulse(2 * c.lmax + 1000, 320));
      EXPECT_EQ(peak_index(out), 320 + c.lmax);
    }
  }
}

// Above the families the decimating modes are padded too: a tone well inside
// every mode's band comes out as itself, exactly Lmax samples late.
TEST(Oversampler, AlignmentDelayAboveTheFamiliesMakesEveryModeReachLmax) {
  struct Case {
    const char* fact;
    double host_rate;
    std::size_t lmax;
  };
  const Case cases[] = {
      {"384.001 kHz: modes -1, 0, 1 all 385 samples late", 384001.0, 385},
      {"768 kHz: modes -2, -1, 0 all 793 samples late", 768000.0, 793},
      {"1.6 MHz: modes -3, -2, -1 all 1609 samples late", 1.6e6, 1609},
  };
  const double amplitude = 0.5;
  for (const Case& c : cases) {
    ASSERT_EQ(max_latency_for_rate(c.host_rate), c.lmax);
    for (int setting = 0; setting <= 2; ++setting) {
      SCOPED_TRACE(::testing::Message() << c.fact << ", os setting " << setting);
      Oversampler os(c.lmax, oversampling_mode_index(setting, c.host_rate));
      IdentityPreamp id;
      const std::vector<float> in = sine(4 * c.lmax + 4000, 2000.0 / c.host_rate, amplitude);
      const std::vector<float> out = run(os, id, in);
      double worst = 0.0;
      for (std::size_t i = 3 * c.lmax; i < in.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - in[i - c.lmax]));
      // Pass-band ripple of up to 12 stage passes of 1e-5; one sample off
      // would miss by 2 pi 2000 / rate, above 0.004 of the amplitude.
      EXPECT_LT(worst / amplitude, 2.4e-4);
    }
  }
}

TEST(Oversampler, ModeChangeMovesAlignmentDelayAndKeepsTotalLatency) {
  struct Case {
    const char* fact;
    double host_rate;
    int from;
    int to;
    std::size_t delay_from;
    std::size_t delay_to;
  };
  const Case cases[] = {
      {"48 kHz, 2x to 4x: padding 6 becomes 0", 48000.0, 3, 4, 6, 0},
      {"48 kHz, 4x to OFF: padding 0 becomes 45", 48000.0, 4, 2, 0, 45},
      {"96 kHz, OFF to 4x: padding 0 becomes 40", 96000.0, 1, 3, 0, 40},
      {"192 kHz, 2x to OFF: padding 181 becomes 0", 192000.0, 2, 0, 181, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const std::size_t lmax = max_latency_for_rate(c.host_rate);
    Oversampler os(lmax, c.from);
    IdentityPreamp id;
    EXPECT_EQ(os.alignment_delay(), c.delay_from);
    EXPECT_EQ(peak_index(run(os, id, impulse(800, 300))), 300 + lmax);
    os.set_mode(c.to);
    EXPECT_EQ(os.mode(), c.to);
    EXPECT_EQ(os.alignment_delay(), c.delay_to);
    EXPECT_EQ(peak_index(run(os, id, impulse(800, 300))), 300 + lmax);
  }
}

// ---------------------------------------------------------------- gain

TEST(Oversampler, DcInputSettlesToUnity) {
  for (int mode = min_oversampling_mode; mode <= max_oversampling_mode; ++mode) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    Oversampler os(181, mode);
    IdentityPreamp id;
    // The filters together are at most twice the mode's latency long, after
    // the padding to 181; after that the output is steady.
    const std::size_t settle = 181 + 2 * mode_latency(mode) + 64;
    const std::vector<float> out = run(os, id, std::vector<float>(settle + 600, 1.0f));
    // Float coefficients sum to 1 within about 2.5e-6 per pass of the long
    // stage and 1e-6 of a short one; 2.5e-6 per pass bounds them all.
    const double tolerance = std::max(1e-5, 2.5e-6 * stage_passes(mode));
    for (std::size_t i = settle; i < out.size(); ++i) ASSERT_NEAR(out[i], 1.0f, tolerance) << "sample " << i;
  }
}

TEST(Oversampler, ToneBelowBandEdgePassesAndItsImagesAreRejected) {
  struct Case {
    const char* fact;
    double host_rate;
    int mode;
    double tone_hz;
  };
  // Windows of 0.1 s hold whole cycles of every tone and image below.
  const Case cases[] = {
      {"2x at 48 kHz, 1 kHz; image at 47 kHz removed before the preamp", 48000.0, 3, 1000.0},
      {"2x at 48 kHz, 12 kHz; image at 36 kHz removed", 48000.0, 3, 12000.0},
      {"2x at 44.1 kHz, 10 kHz; image at 34.1 kHz removed", 44100.0, 3, 10000.0},
      {"4x at 48 kHz, 1 kHz; images at 47, 49 and 95 kHz removed", 48000.0, 4, 1000.0},
      {"4x at 48 kHz, 12 kHz; images at 36, 60 and 84 kHz removed", 48000.0, 4, 12000.0},
      {"OFF at 96 kHz, 1 kHz through the half-rate preamp", 96000.0, 1, 1000.0},
      {"OFF at 192 kHz, 10 kHz through the quarter-rate preamp", 192000.0, 0, 10000.0},
      {"OFF at 1 kHz, 100 Hz through the 64 kHz preamp", 1000.0, 8, 100.0},
      {"4x at 1 kHz, 300 Hz through the 256 kHz preamp", 1000.0, 10, 300.0},
      {"2x at 8 kHz, 1 kHz through the 128 kHz preamp", 8000.0, 6, 1000.0},
      {"OFF at 768 kHz, 10 kHz through the 48 kHz preamp", 768000.0, -2, 10000.0},
      {"OFF at 3.2 MHz, 10 kHz through the 50 kHz preamp", 3.2e6, -4, 10000.0},
      {"OFF at 384.001 kHz, 1 kHz through the 48 kHz preamp", 384001.0, -1, 1000.0},
      {"OFF at 1.6 MHz, 10 kHz through the 50 kHz preamp", 1.6e6, -3, 10000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const double amplitude = 0.5;
    const auto window = static_cast<std::size_t>(c.host_rate / 10.0);
    const std::size_t settle = std::max<std::size_t>(2000, 3 * mode_latency(c.mode));
    // Pass-band ripple of 1e-5 per stage pass.
    const double gain_tolerance = std::max(passband_gain_tolerance, 1e-5 * stage_passes(c.mode));
    Oversampler os(0, c.mode);
    RecordingPreamp rec;
    rec.seen.reserve(8 * (settle + window));
    const std::vector<float> in = sine(settle + window, c.tone_hz / c.host_rate, amplitude);
    const std::vector<float> out = run(os, rec, in);

    const ToneFit host = fit_tone(out, settle, window, c.tone_hz / c.host_rate);
    EXPECT_NEAR(host.amplitude / amplitude, 1.0, gain_tolerance);
    EXPECT_LT(db(host.residual_rms / amplitude), -min_rejection_db);
    // The output is the input, delayed by exactly the mode latency.
    const std::size_t latency = mode_latency(c.mode);
    double worst = 0.0;
    for (std::size_t i = settle; i < in.size(); ++i)
      worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - in[i - latency]));
    EXPECT_LT(worst / amplitude, 2.0 * gain_tolerance);

    // What the preamp saw at its own rate: the tone, and nothing else.
    const double internal = internal_rate(c.host_rate, c.mode);
    const auto inner_settle = static_cast<std::size_t>(static_cast<double>(settle) * rate_factor(c.mode));
    const auto inner_window = static_cast<std::size_t>(internal / 10.0);
    ASSERT_GE(rec.seen.size(), inner_settle + inner_window);
    const ToneFit inner = fit_tone(rec.seen, inner_settle, inner_window, c.tone_hz / internal);
    EXPECT_NEAR(inner.amplitude / amplitude, 1.0, gain_tolerance);
    EXPECT_LT(db(inner.residual_rms / amplitude), -min_rejection_db);
  }
}

// Where the rate halves, a half-band filter lets its transition band fold
// onto itself (between 0.4 and 0.5 of the lower rate) but nothing may fold
// into the pass band below 0.4 of it.
TEST(Oversampler, NothingFoldsIntoThePassBandOfTheLowerRate) {
  enum class Source { host_input, preamp_output };
  struct Case {
    const char* fact;
    double host_rate;
    int mode;
    Source source;
  };
  const Case cases[] = {
      {"2x at 48 kHz: preamp harmonics 24 to 48 kHz", 48000.0, 3, Source::preamp_output},
      {"2x at 44.1 kHz: preamp harmonics 22 to 44 kHz", 44100.0, 3, Source::preamp_output},
      {"4x at 48 kHz: preamp harmonics 24 to 96 kHz", 48000.0, 4, Source::preamp_output},
      {"4x at 96 kHz: preamp harmonics 48 to 96 kHz", 96000.0, 3, Source::preamp_output},
      {"OFF at 96 kHz: input 24 to 48 kHz kept from the 48 kHz preamp", 96000.0, 1, Source::host_input},
      {"OFF at 192 kHz: input 24 to 96 kHz kept from the 48 kHz preamp", 192000.0, 0, Source::host_input},
      {"OFF at 176.4 kHz: input 22 to 88 kHz kept from the 44.1 kHz preamp", 176400.0, 0, Source::host_input},
      {"2x at 192 kHz: input 48 to 96 kHz kept from the 96 kHz preamp", 192000.0, 1, Source::host_input},
  };
  const double amplitude = 0.5;
  const double tone_rms = amplitude / std::sqrt(2.0);
  const std::size_t length = 16000;  // host samples; the second half is measured
  for (const Case& c : cases) {
    const double internal = internal_rate(c.host_rate, c.mode);
    const double lower = std::min(c.host_rate, internal);
    const double upper = std::max(c.host_rate, internal);
    std::size_t tones = 0;
    // Steps of 1 kHz offset by 250 Hz, so that no tone folds onto DC.
    for (double f = lower / 2.0 + 250.0; f < upper / 2.0; f += 1000.0) {
      const double r = std::fmod(f, lower);
      const double folded = std::min(r, lower - r);
      if (folded >= 0.4 * lower) continue;
      ++tones;
      SCOPED_TRACE(::testing::Message() << c.fact << ", " << f << " Hz folds to " << folded << " Hz");
      Oversampler os(0, c.mode);
      double leak = 0.0;
      if (c.source == Source::preamp_output) {
        TonePreamp tone{f / internal, amplitude};
        const std::vector<float> out = run(os, tone, std::vector<float>(length, 0.0f));
        leak = rms(out, length / 2, length / 2);
      } else {
        RecordingPreamp rec;
        rec.seen.reserve(length);
        run(os, rec, sine(length, f / c.host_rate, amplitude));
        const std::size_t half = rec.seen.size() / 2;
        leak = rms(rec.seen, half, rec.seen.size() - half);
      }
      EXPECT_LT(db(leak / tone_rms), -min_rejection_db);
    }
    EXPECT_GE(tones, 15u) << c.fact << ": the sweep must cover the band";
  }
}

// ---------------------------------------------------------------- preamp calls

TEST(Oversampler, PreampIsCalledOncePerInternalSample) {
  struct Case {
    const char* fact;
    int mode;
    std::size_t calls_per_1280;
  };
  const Case cases[] = {
      {"a 64th: once every 64 host samples", -4, 20},
      {"an eighth: once every 8 host samples", -1, 160},
      {"quarter rate: once every 4 host samples", 0, 320},
      {"half rate: once every 2 host samples", 1, 640},
      {"host rate: once per host sample", 2, 1280},
      {"double rate: twice per host sample", 3, 2560},
      {"quadruple rate: four times per host sample", 4, 5120},
      {"256 times: 256 times per host sample", 10, 327680},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Oversampler os(45, c.mode);
    CountingPreamp counter;
    for (int i = 0; i < 1280; ++i) os.process(0.25f, counter);
    EXPECT_EQ(counter.calls, c.calls_per_1280);
  }
}

// Two channels in one call: each channel's output bit for bit what its own
// calls give, whether the preamp type has a pair step or not; with one,
// every internal-rate sample goes through it.
TEST(Oversampler, TwoChannelsTogetherAreEachTheChannelAlone) {
  const std::vector<float> left = noise(1003, 11), right = noise(1003, 12);
  for (int mode = min_oversampling_mode; mode <= max_oversampling_mode; ++mode) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    Oversampler alone_l(181, mode), alone_r(181, mode);
    MemoryPreamp preamp_l, preamp_r;
    const std::vector<float> want_l = run(alone_l, preamp_l, left), want_r = run(alone_r, preamp_r, right);

    Oversampler pair_l(181, mode), pair_r(181, mode);
    PairingPreamp pairing_l, pairing_r;
    Oversampler plain_l(181, mode), plain_r(181, mode);
    MemoryPreamp plain_preamp_l, plain_preamp_r;
    std::vector<float> got_l, got_r, plain_got_l, plain_got_r;
    for (std::size_t n = 0; n < left.size(); ++n) {
      const std::array<float, 2> y = Oversampler::process_pair(pair_l, pair_r, left[n], right[n], pairing_l, pairing_r);
      got_l.push_back(y[0]);
      got_r.push_back(y[1]);
      const std::array<float, 2> z =
          Oversampler::process_pair(plain_l, plain_r, left[n], right[n], plain_preamp_l, plain_preamp_r);
      plain_got_l.push_back(z[0]);
      plain_got_r.push_back(z[1]);
    }
    EXPECT_EQ(got_l, want_l);
    EXPECT_EQ(got_r, want_r);
    EXPECT_EQ(plain_got_l, want_l);
    EXPECT_EQ(plain_got_r, want_r);
    const auto internal = static_cast<std::size_t>(std::floor(rate_factor(mode) * static_cast<double>(left.size())));
    EXPECT_EQ(pairing_l.pairs, internal);
    EXPECT_EQ(pairing_r.pairs, internal);
  }
}

// Channels in different modes still each get their own samples; the pairs
// are as many as the slower channel makes.
TEST(Oversampler, TwoChannelsInDifferentModesAreEachTheChannelAlone) {
  const std::vector<float> left = noise(640, 13), right = noise(640, 14);
  Oversampler alone_l(181, 0), alone_r(181, 4);
  MemoryPreamp preamp_l, preamp_r;
  const std::vector<float> want_l = run(alone_l, preamp_l, left), want_r = run(alone_r, preamp_r, right);
  Oversampler pair_l(181, 0), pair_r(181, 4);
  PairingPreamp pairing_l, pairing_r;
  std::vector<float> got_l, got_r;
  for (std::size_t n = 0; n < left.size(); ++n) {
    const std::array<float, 2> y = Oversampler::process_pair(pair_l, pair_r, left[n], right[n], pairing_l, pairing_r);
    got_l.push_back(y[0]);
    got_r.push_back(y[1]);
  }
  EXPECT_EQ(got_l, want_l);
  EXPECT_EQ(got_r, want_r);
  EXPECT_EQ(pairing_l.pairs, 160u) << "a quarter of the host rate";
}

// ---------------------------------------------------------------- resets

TEST(Oversampler, ClearForgetsEverythingButTheMode) {
  const std::vector<float> dirt = noise(1003, 1);  // odd length: leaves a group half done
  const std::vector<float> probe = noise(600, 2);
  for (int mode = min_oversampling_mode; mode <= max_oversampling_mode; ++mode) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    Oversampler used(181, mode);
    IdentityPreamp id;
    run(used, id, dirt);
    used.clear();
    EXPECT_EQ(used.mode(), mode);
    Oversampler fresh(181, mode);
    // The same arithmetic on the same values: bit for bit the same output.
    EXPECT_EQ(run(used, id, probe), run(fresh, id, probe));
  }
}

TEST(Oversampler, SetModeStartsTheNewModeFromSilence) {
  struct Case {
    const char* fact;
    std::size_t lmax;
    int from;
    int to;
  };
  const Case cases[] = {
      {"48 kHz, 2x to 4x", 45, 3, 4},
      {"48 kHz, 4x to 2x", 45, 4, 3},
      {"48 kHz, 4x to OFF", 45, 4, 2},
      {"48 kHz, OFF to 2x: padding shrinks from 45 to 6", 45, 2, 3},
      {"96 kHz, OFF to 2x", 79, 1, 2},
      {"192 kHz, OFF to 4x", 181, 0, 2},
      {"192 kHz, 4x to OFF", 181, 2, 0},
      {"same mode again clears it too", 79, 1, 1},
      {"768 kHz, OFF to 4x", 793, -2, 0},
      {"1 kHz, 4x to OFF", 50, 10, 8},
  };
  const std::vector<float> dirt = noise(1001, 3);
  const std::vector<float> probe = noise(600, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Oversampler used(c.lmax, c.from);
    IdentityPreamp id;
    run(used, id, dirt);
    used.set_mode(c.to);
    Oversampler fresh(c.lmax, c.to);
    EXPECT_EQ(used.alignment_delay(), fresh.alignment_delay());
    EXPECT_EQ(run(used, id, probe), run(fresh, id, probe));
  }
}

// ---------------------------------------------------------------- real time

TEST(Oversampler, ProcessSetModeAndClearAllocateNothing) {
  std::vector<float> in = noise(1000, 5);
  Oversampler os(181, 0), other(181, 0);
  IdentityPreamp id;
  PairingPreamp pairing_l, pairing_r;
  float sink = 0.0f;
  fusko::test::AllocGuard guard;
  for (int mode = min_oversampling_mode; mode <= max_oversampling_mode; ++mode) {
    os.set_mode(mode);
    for (float x : in) sink += os.process(x, id);
    os.clear();
    for (float x : in) sink += os.process(x, id);
    other.set_mode(mode);
    for (float x : in) {
      const std::array<float, 2> y = Oversampler::process_pair(os, other, x, -x, pairing_l, pairing_r);
      sink += y[0] + y[1];
    }
  }
  EXPECT_EQ(guard.counts().total(), 0u);
  EXPECT_TRUE(std::isfinite(sink));
}

TEST(OversamplingModes, StagesBuiltForARateAreAsManyAsItsWidestModeNeeds) {
  struct Case {
    const char* fact;
    double host_rate;
    int octaves;
  };
  const Case cases[] = {
      {"48 kHz: OFF to 4x, two octaves up", 48000.0, 2},
      {"96 kHz: an octave either way", 96000.0, 1},
      {"192 kHz: two octaves down", 192000.0, 2},
      {"1 kHz: 4x is eight octaves up", 1000.0, 8},
      {"12345.678 Hz: 4x is four octaves up", 12345.678, 4},
      {"768 kHz: OFF is four octaves down", 768000.0, 4},
      {"3.2 MHz: OFF is six octaves down", 3.2e6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(max_octaves_for_rate(c.host_rate), c.octaves);
  }
}

TEST(OversamplerDeathTest, InvalidSizesAndModesAbortNamingTheCondition) {
  EXPECT_DEATH(HalfBandStage(0), "HalfBandStage needs n >= 1");
  EXPECT_DEATH(Oversampler(45, 11), "oversampling mode must be -4 ... 10");
  EXPECT_DEATH((void)mode_latency(-5), "oversampling mode must be -4 ... 10");
  EXPECT_DEATH(Oversampler(45, 2, 0), "oversampler octaves must be 1 ... 8");
  EXPECT_DEATH(Oversampler(45, 5, 2), "oversampler mode spans more octaves than it was built for");
}

}  // namespace
}  // namespace fusko::processor
