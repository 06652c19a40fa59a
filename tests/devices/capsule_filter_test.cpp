#include "devices/capsule_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "devices/capsule_front_end.hpp"
#include "devices/capsules.hpp"

namespace fusko::devices {
namespace {

constexpr double pi = std::numbers::pi;

// |H| of one section at frequency f, evaluated in double from its float
// coefficients.
double magnitude(const BiquadSection& s, double f, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / rate);
  const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z1 * z1;
  const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z1 * z1;
  return std::abs(num / den);
}

// Amplitude at 1 kHz of a signal over an exact number of periods, by
// correlation in double: no leakage when the window holds whole periods.
template <class Process>
double tone_amplitude(Process&& process, double rate, double amplitude = 1.0) {
  const int settle = static_cast<int>(rate / 2);  // 0.5 s: every section has rung out
  const int window = static_cast<int>(rate / 100);  // ten periods of 1 kHz at 44.1, 48, 96, 192 kHz
  double ss = 0.0;
  double sc = 0.0;
  for (int n = 0; n < settle + window; ++n) {
    const double phase = 2.0 * pi * 1000.0 * n / rate;
    const double y = process(static_cast<float>(amplitude * std::sin(phase)));
    if (n >= settle) {
      ss += y * std::sin(phase);
      sc += y * std::cos(phase);
    }
  }
  return 2.0 * std::hypot(ss, sc) / window;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(CapsuleFilter, AmplitudeFactorsAreTenToTheGainOverForty) {
  struct Case {
    std::size_t capsule;
    std::size_t section;
    double gain_db;
  };
  const Case cases[] = {
      {0, 0, -4.5},    {0, 1, 3.6},     {0, 2, 3.73},   {0, 3, 10.0},    {1, 2, 11.53},   {1, 4, 0.45},
      {2, 0, 1.975},   {2, 1, 1.613},   {2, 2, -2.333}, {2, 3, 4.351},   {3, 0, -2.779},  {3, 1, 13.25},
      {3, 2, -2.274},  {3, 3, 7.958},   {4, 0, -2.522}, {4, 1, 0.732},   {4, 2, -9.569},  {4, 3, 20.0},
      {4, 4, 7.632},   {5, 0, -7.76},   {5, 1, 8.666},  {5, 2, 4.935},   {6, 0, -8.332},  {6, 1, 10.0},
      {6, 2, 4.757},   {7, 0, -2.437},  {7, 1, 8.409},  {7, 2, -7.822},  {7, 3, 12.0},    {8, 1, 4.193},
      {8, 2, 4.284},   {9, 0, 6.137},   {9, 1, 3.328},  {9, 2, -1.057},  {9, 3, 1.587},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(capsule_names[c.capsule]) + " section " + std::to_string(c.section + 1));
    const float a = capsule_sections(c.capsule)[c.section].a;
    // The single-precision value of 10^(G/40): within one float ulp.
    EXPECT_NEAR(a, std::pow(10.0, c.gain_db / 40.0), 1.2e-7 * a);
  }
}

TEST(CapsuleFilter, SectionTypesHaveTheirTextbookResponses) {
  constexpr double rate = 48000.0;
  struct Case {
    const char* fact;
    SectionSpec definition;
    double f;         // Hz; 0 is DC, rate / 2 is Nyquist
    double expected;  // |H|
  };
  const float a = 1.4125375f;  // 6 dB
  const Case cases[] = {
      {"a 6 dB peak has 6 dB at its centre", {SectionType::peak, 1500.0f, 2.0f, a}, 1500.0, double(a) * a},
      {"a peak passes DC", {SectionType::peak, 1500.0f, 2.0f, a}, 0.0, 1.0},
      {"a 6 dB low shelf has 6 dB at DC", {SectionType::low_shelf, 300.0f, 0.0f, a}, 0.0, double(a) * a},
      {"a low shelf passes Nyquist", {SectionType::low_shelf, 300.0f, 0.0f, a}, rate / 2, 1.0},
      {"a high shelf passes DC", {SectionType::high_shelf, 3000.0f, 0.0f, a}, 0.0, 1.0},
      {"a 6 dB high shelf has 6 dB at Nyquist", {SectionType::high_shelf, 3000.0f, 0.0f, a}, rate / 2,
       double(a) * a},
      {"a low-pass passes DC", {SectionType::low_pass, 3000.0f, 0.8f, 1.0f}, 0.0, 1.0},
      {"a low-pass of Q 0.8 has gain 0.8 at its corner", {SectionType::low_pass, 3000.0f, 0.8f, 1.0f}, 3000.0,
       0.8},
      {"a low-pass blocks Nyquist", {SectionType::low_pass, 3000.0f, 0.8f, 1.0f}, rate / 2, 0.0},
      {"a second-order high-pass blocks DC", {SectionType::high_pass2, 200.0f, 1.5f, 1.0f}, 0.0, 0.0},
      {"a high-pass of Q 1.5 has gain 1.5 at its corner", {SectionType::high_pass2, 200.0f, 1.5f, 1.0f}, 200.0,
       1.5},
      {"a second-order high-pass passes Nyquist", {SectionType::high_pass2, 200.0f, 1.5f, 1.0f}, rate / 2, 1.0},
      {"a first-order high-pass blocks DC", {SectionType::high_pass1, 60.0f, 0.0f, 1.0f}, 0.0, 0.0},
      {"a first-order high-pass is 3 dB down at its corner", {SectionType::high_pass1, 60.0f, 0.0f, 1.0f}, 60.0,
       std::sqrt(0.5)},
      {"a first-order high-pass passes Nyquist", {SectionType::high_pass1, 60.0f, 0.0f, 1.0f}, rate / 2, 1.0},
      {"an identity section passes everything", {}, 1234.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const BiquadSection s = design_section(c.definition, rate);
    // Float coefficients, amplified near DC by 1 / (1 + a1 + a2) <= 1/w0^2:
    // 6e-8 * 1/(2 pi 60/48000)^2 = 1e-3 at worst for these corners.
    EXPECT_NEAR(magnitude(s, c.f, rate), c.expected, 1e-3 * std::max(c.expected, 1e-3));
  }
}

TEST(CapsuleFilter, EveryCapsuleIsUnityAtOneKilohertz) {
  const double rates[] = {44100.0, 48000.0, 96000.0, 192000.0};
  for (double rate : rates) {
    for (std::size_t capsule = 0; capsule < capsule_count; ++capsule) {
      SCOPED_TRACE(std::string(capsule_names[capsule]) + " at " + std::to_string(int(rate)) + " Hz");
      CapsuleFilter filter;
      ASSERT_EQ(filter.build(capsule, rate), FilterBuild::normalised);
      const double amplitude = tone_amplitude([&](float v) { return filter.process(v); }, rate);
      // The build measures over N/4 - N/8 samples that need not hold whole
      // periods and divides by N/8 rather than their count: each at most
      // 1/(N/8) = 2.3e-4 (0.002 dB) at 44.1 kHz. Float rounding in the
      // cascade is far smaller. 0.005 dB bounds the sum.
      EXPECT_NEAR(db(amplitude), 0.0, 0.005);
    }
  }
}

TEST(CapsuleFilter, CornersAreLimitedToFortyFivePercentOfTheRate) {
  struct Case {
    const char* fact;
    SectionSpec definition;
    double rate;
    float limited_to;
  };
  const Case cases[] = {
      {"a 25 kHz low-pass at 44.1 kHz is designed at 19845 Hz", {SectionType::low_pass, 25000.0f, 0.7f, 1.0f},
       44100.0, 19845.0f},
      {"a 30 kHz first-order high-pass at 44.1 kHz is designed at 19845 Hz",
       {SectionType::high_pass1, 30000.0f, 0.0f, 1.0f}, 44100.0, 19845.0f},
      {"the 387 low-pass at 32 kHz is designed at 14400 Hz", capsule_sections(push_pull_capsule)[4], 32000.0,
       14400.0f},
      {"the 387 low-pass at 44.1 kHz keeps its 18865.8 Hz", capsule_sections(push_pull_capsule)[4], 44100.0,
       18865.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    SectionSpec at_limit = c.definition;
    at_limit.f0 = c.limited_to;
    const BiquadSection got = design_section(c.definition, c.rate);
    const BiquadSection want = design_section(at_limit, c.rate);
    EXPECT_EQ(got.b0, want.b0);
    EXPECT_EQ(got.b1, want.b1);
    EXPECT_EQ(got.a1, want.a1);
    EXPECT_EQ(got.a2, want.a2);
  }
  // And the limit is applied inside a capsule's build.
  CapsuleFilter filter;
  filter.build(push_pull_capsule, 32000.0);
  SectionSpec lp = capsule_sections(push_pull_capsule)[4];
  lp.f0 = 14400.0f;
  EXPECT_EQ(filter.sections()[4].a1, design_section(lp, 32000.0).a1);
  EXPECT_NE(design_section(lp, 32000.0).a1, design_section(capsule_sections(push_pull_capsule)[4], 96000.0).a1);
}

TEST(CapsuleFilter, DcPassesOnlyCapsulesWithoutHighPass) {
  constexpr double rate = 48000.0;
  for (std::size_t capsule = 0; capsule < capsule_count; ++capsule) {
    SCOPED_TRACE(capsule_names[capsule]);
    const CapsuleSections& specs = capsule_sections(capsule);
    bool high_pass = false;
    for (const SectionSpec& s : specs)
      high_pass |= s.type == SectionType::high_pass1 || s.type == SectionType::high_pass2;
    const Capsule c = static_cast<Capsule>(capsule);
    const bool listed = c == Capsule::f1 || c == Capsule::mk16 || c == Capsule::fe56001 ||
                        c == Capsule::fe56007 || c == Capsule::mm2;
    EXPECT_EQ(high_pass, listed);

    CapsuleFilter filter;
    filter.build(capsule, rate);
    float y = 0.0f;
    for (int n = 0; n < 3 * 48000; ++n) y = filter.process(1.0f);
    if (listed) {
      // The high-pass numerators sum to exactly 0 in float. What is left is
      // the float dead band of a first-order high-pass: its output stops
      // decaying once a1 y is below half an ulp of its state, |y| <= 2^-25
      // |state| / (1 + a1), about 4e-5 for MM-2's 25 Hz corner at 48 kHz.
      EXPECT_LT(std::fabs(y), 1e-4f);
    } else {
      // The others pass DC with the gain of their low shelf, A^2. Float
      // coefficients of a 135 Hz shelf at 48 kHz carry ~2e-4 at DC.
      ASSERT_EQ(specs[0].type, SectionType::low_shelf);
      const double shelf = double(specs[0].a) * specs[0].a;
      EXPECT_NEAR(y, filter.gain() * shelf, 1e-3 * filter.gain() * shelf);
    }
  }
}

TEST(CapsuleFilter, MeasurementFailsValueLikeAtAbsurdRates) {
  for (double rate : {2.0, 6.0}) {
    SCOPED_TRACE(rate);
    CapsuleFilter filter;
    EXPECT_EQ(filter.build(0, rate), FilterBuild::measurement_failed);
    EXPECT_EQ(filter.gain(), 1.0f);
    EXPECT_TRUE(std::isfinite(filter.process(1.0f)));
  }
}

TEST(CapsuleFrontEnd, FullScaleIsOneHundredAndFourDecibelsSpl) {
  // A full-scale 1 kHz tone is 3.1623 Pa; the normalised filter passes it, the
  // sensitivity turns it into drive.
  const double rate = 96000.0;
  const float sensitivities[] = {0.2f, 0.187f, 0.0217f, 0.243f, 0.122f, 0.155f, 0.11625f, 0.2f, 0.177f, 0.00915f};
  for (std::size_t capsule = 0; capsule < capsule_count; ++capsule) {
    SCOPED_TRACE(capsule_names[capsule]);
    CapsuleFrontEnd front(rate);
    front.configure(capsule, 104.0f);
    front.reset();
    EXPECT_FLOAT_EQ(front.pressure_scale(), 3.1622777f);
    const double amplitude = tone_amplitude([&](float u) { return front.process(u); }, rate);
    // Same 0.005 dB as the filter's own normalisation.
    EXPECT_NEAR(db(amplitude / (3.16227766 * sensitivities[capsule])), 0.0, 0.005);
  }
}

TEST(CapsuleFrontEnd, OnlyACapsuleChangeRebuildsTheFilter) {
  const double rate = 48000.0;
  CapsuleFrontEnd front(rate);
  EXPECT_EQ(front.configure(3, 104.0f), FilterBuild::normalised);
  CapsuleFilter fresh;
  fresh.build(3, rate);
  EXPECT_EQ(front.filter().sections()[1].b0, fresh.sections()[1].b0);
  EXPECT_EQ(front.filter().gain(), fresh.gain());
  for (int n = 0; n < 100; ++n) front.process(0.5f);
  const BiquadSection running = front.filter().sections()[0];
  ASSERT_NE(running.s1, 0.0f);

  front.configure(3, 110.0f);  // same capsule, another reference level
  EXPECT_EQ(front.filter().sections()[0].s1, running.s1) << "the filter is not touched";
  EXPECT_EQ(front.filter().sections()[0].b0, running.b0);
  EXPECT_EQ(front.capsule(), 3u);

  front.configure(9, 110.0f);  // another capsule at the same rate
  CapsuleFilter mm2;
  mm2.build(9, rate);
  EXPECT_EQ(front.filter().sections()[5].a1, mm2.sections()[5].a1);
  EXPECT_EQ(front.filter().gain(), mm2.gain());
  EXPECT_EQ(front.sensitivity(), 0.00915f);

  front.set_rate(96000.0);  // a rate change rebuilds the current capsule
  mm2.build(9, 96000.0);
  EXPECT_EQ(front.filter().sections()[0].b1, mm2.sections()[0].b1);

  front.reset();
  for (const BiquadSection& s : front.filter().sections()) {
    EXPECT_EQ(s.s1, 0.0f);
    EXPECT_EQ(s.s2, 0.0f);
  }
}

TEST(CapsuleFrontEnd, PressureScaleGlidesWithThirtyMilliseconds) {
  for (double rate : {48000.0, 192000.0}) {
    SCOPED_TRACE(rate);
    CapsuleFrontEnd front(rate);
    front.configure(0, 104.0f);
    front.reset();
    front.configure(0, 110.0f);  // 16 dB over 94 dB SPL: 6.3096 Pa full scale
    EXPECT_FLOAT_EQ(front.pressure_target(), 6.3095734f);
    EXPECT_FLOAT_EQ(front.pressure_scale(), 3.1622777f) << "no jump without a reset";
    const int tau = static_cast<int>(0.03 * rate);
    for (int n = 0; n < tau; ++n) front.process(0.0f);
    // Geometric approach in float: rounding of half an ulp per step at most.
    EXPECT_NEAR(6.3095734 - front.pressure_scale(), (6.3095734 - 3.1622777) * std::exp(-1.0),
                tau * 2.4e-7);
    int steps = tau;
    while (front.pressure_scale() != front.pressure_target() && steps < 100 * tau) {
      front.process(0.0f);
      ++steps;
    }
    // Within 1e-4 after ln(0.5 / 1e-4) = 8.5 time constants, or sooner where
    // float can step no closer.
    EXPECT_LE(steps, 8.6 * tau);
    EXPECT_EQ(front.pressure_scale(), front.pressure_target());

    front.configure(0, 100.0f);
    front.process(0.0f);
    ASSERT_NE(front.pressure_scale(), front.pressure_target());
    front.reset();
    EXPECT_EQ(front.pressure_scale(), front.pressure_target()) << "a reset jumps to the target";
  }
}

}  // namespace
}  // namespace fusko::devices
