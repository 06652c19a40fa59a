#include "devices/capsule_filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "devices/capsules.hpp"
#include "util/require.hpp"

namespace fusko::devices {
namespace {

using T = SectionType;

constexpr SectionSpec id{};
constexpr SectionSpec pk(float f0, float q, float a) { return {T::peak, f0, q, a}; }
constexpr SectionSpec lp(float f0, float q) { return {T::low_pass, f0, q, 1.0f}; }
constexpr SectionSpec hp2(float f0, float q) { return {T::high_pass2, f0, q, 1.0f}; }
constexpr SectionSpec hp1(float f0) { return {T::high_pass1, f0, 0.0f, 1.0f}; }
constexpr SectionSpec ls(float f0, float a) { return {T::low_shelf, f0, 0.0f, a}; }
constexpr SectionSpec hs(float f0, float a) { return {T::high_shelf, f0, 0.0f, a}; }

// Amplitude factors are the single-precision values of 10^(G/40); computing
// them in double and rounding would put some of them one ulp away.
constexpr std::array<CapsuleSections, capsule_count> designs{{
    // T1
    {ls(598.0f, 0.77179152f), pk(1476.0f, 2.32f, 1.2302687f), pk(3077.0f, 3.06f, 1.2395099f),
     pk(4536.0f, 3.65f, 1.7782794f), lp(4200.0f, 0.82f), lp(4200.0f, 0.82f)},
    // F1
    {hp2(288.5f, 1.565f), hp1(243.0f), pk(1861.7f, 1.364f, 1.9420035f), lp(3119.8f, 1.173f),
     pk(301.1f, 1.618f, 1.0262425f), id},
    // 387
    {ls(134.8f, 1.120405f), pk(2810.8f, 4.066f, 1.0972991f), pk(4852.3f, 5.108f, 0.8743292f),
     pk(8132.2f, 2.94f, 1.284621f), lp(18865.8f, 0.83f), id},
    // No. 16
    {ls(965.3f, 0.85216755f), pk(1444.6f, 1.013f, 2.1441245f), pk(2600.0f, 3.455f, 0.8773038f),
     pk(2986.6f, 3.368f, 1.581066f), lp(3253.5f, 0.728f), id},
    // No. 13C
    {ls(1152.4f, 0.86486834f), pk(1091.3f, 3.054f, 1.0430377f), pk(1081.9f, 28.287f, 0.57646775f),
     pk(1400.2f, 3.213f, 3.1622777f), pk(2400.0f, 2.777f, 1.5516722f), lp(2202.7f, 1.404f)},
    // 4 FE 560 01
    {ls(151.9f, 0.6397348f), hs(1433.8f, 1.6468347f), pk(3359.1f, 1.265f, 1.3285412f), lp(3000.9f, 0.446f),
     hp1(63.1f), id},
    // 4 FE 560 07
    {ls(150.1f, 0.61901331f), hs(1443.9f, 1.7782794f), pk(3388.2f, 1.036f, 1.3149977f), lp(2604.4f, 0.431f),
     hp1(53.4f), id},
    // RLA 204
    {ls(200.7f, 0.86911052f), pk(2125.4f, 1.469f, 1.6226506f), pk(2579.4f, 9.865f, 0.6374557f),
     pk(2672.8f, 1.255f, 1.9952624f), lp(5981.8f, 1.933f), id},
    // MK-16
    {hp2(140.9f, 0.691f), hs(980.4f, 1.27299f), pk(4062.7f, 1.929f, 1.279676f), lp(4370.1f, 0.654f), id, id},
    // MM-2
    {ls(83.2f, 1.4237214f), pk(628.3f, 1.208f, 1.2111558f), hs(1659.4f, 0.94096833f),
     pk(9000.0f, 1.164f, 1.0956579f), hp1(25.0f), lp(12000.0f, 0.707f)},
}};

BiquadSection normalised(float b0, float b1, float b2, float a0, float a1, float a2) noexcept {
  BiquadSection s;
  s.b0 = b0 / a0;
  s.b1 = b1 / a0;
  s.b2 = b2 / a0;
  s.a1 = a1 / a0;
  s.a2 = a2 / a0;
  return s;
}

}  // namespace

BiquadSection design_section(const SectionSpec& definition, double rate) noexcept {
  FUSKO_REQUIRE(std::isfinite(rate) && rate > 0.0, "filter sample rate must be positive and finite");
  if (definition.type == T::identity) return BiquadSection{};

  const float fs = static_cast<float>(rate);
  const float f0 = std::min(definition.f0, static_cast<float>(corner_limit_fraction * rate));

  if (definition.type == T::high_pass1) {
    const float t = std::tan(std::numbers::pi_v<float> * f0 / fs);
    BiquadSection s;
    s.b0 = 1.0f / (1.0f + t);
    s.b1 = -1.0f / (1.0f + t);
    s.b2 = 0.0f;
    s.a1 = (t - 1.0f) / (t + 1.0f);
    s.a2 = 0.0f;
    return s;
  }

  const float w0 = 2.0f * std::numbers::pi_v<float> * f0 / fs;
  const float sn = std::sin(w0);
  const float cs = std::cos(w0);
  const float a = definition.a;

  switch (definition.type) {
    case T::peak: {
      const float alpha = sn / (2.0f * definition.q);
      return normalised(1.0f + alpha * a, -2.0f * cs, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * cs,
                        1.0f - alpha / a);
    }
    case T::low_pass: {
      const float alpha = sn / (2.0f * definition.q);
      return normalised((1.0f - cs) / 2.0f, 1.0f - cs, (1.0f - cs) / 2.0f, 1.0f + alpha, -2.0f * cs,
                        1.0f - alpha);
    }
    case T::high_pass2: {
      const float alpha = sn / (2.0f * definition.q);
      return normalised((1.0f + cs) / 2.0f, -(1.0f + cs), (1.0f + cs) / 2.0f, 1.0f + alpha, -2.0f * cs,
                        1.0f - alpha);
    }
    case T::low_shelf: {
      const float beta = sn * std::numbers::sqrt2_v<float> / 2.0f;
      const float rb = 2.0f * std::sqrt(a) * beta;
      return normalised(a * ((a + 1.0f) - (a - 1.0f) * cs + rb), 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cs),
                        a * ((a + 1.0f) - (a - 1.0f) * cs - rb), (a + 1.0f) + (a - 1.0f) * cs + rb,
                        -2.0f * ((a - 1.0f) + (a + 1.0f) * cs), (a + 1.0f) + (a - 1.0f) * cs - rb);
    }
    case T::high_shelf: {
      const float beta = sn * std::numbers::sqrt2_v<float> / 2.0f;
      const float rb = 2.0f * std::sqrt(a) * beta;
      return normalised(a * ((a + 1.0f) + (a - 1.0f) * cs + rb), -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cs),
                        a * ((a + 1.0f) + (a - 1.0f) * cs - rb), (a + 1.0f) - (a - 1.0f) * cs + rb,
                        2.0f * ((a - 1.0f) - (a + 1.0f) * cs), (a + 1.0f) - (a - 1.0f) * cs - rb);
    }
    case T::identity:
    case T::high_pass1:
      break;
  }
  return BiquadSection{};
}

const CapsuleSections& capsule_sections(std::size_t capsule) noexcept {
  FUSKO_REQUIRE(capsule < capsule_count, "capsule index out of range");
  return designs[capsule];
}

FilterBuild CapsuleFilter::build(std::size_t capsule, double rate) noexcept {
  const CapsuleSections& specs = capsule_sections(capsule);
  for (std::size_t i = 0; i < capsule_section_count; ++i) {
    const BiquadSection d = design_section(specs[i], rate);
    BiquadSection& s = sections_[i];
    s.b0 = d.b0;
    s.b1 = d.b1;
    s.b2 = d.b2;
    s.a1 = d.a1;
    s.a2 = d.a2;
  }

  // Measure the amplitude of a 1 kHz sine after the cascade: run a quarter of
  // a second from rest, correlate the second half of it with sine and cosine.
  // A copy with zero states runs it, so the live states are not disturbed.
  FUSKO_REQUIRE(rate < 4294967296.0, "filter sample rate beyond the measurement's sample counter");
  CapsuleFilter probe;
  probe.sections_ = sections_;
  probe.clear_states();
  const auto n_total = static_cast<unsigned>(rate);
  const unsigned m = n_total / 4;
  const unsigned h = n_total / 8;
  const float w = 2.0f * std::numbers::pi_v<float> * 1000.0f / static_cast<float>(rate);
  const double wd = 2.0 * std::numbers::pi * 1000.0 / rate;
  double ss = 0.0;
  double sc = 0.0;
  for (unsigned n = 0; n < m; ++n) {
    const float y = probe.process(std::sin(static_cast<float>(n) * w));
    if (n >= h) {
      ss += static_cast<double>(y) * std::sin(n * wd);
      sc += static_cast<double>(y) * std::cos(n * wd);
    }
  }
  const double amplitude = h > 0 ? 2.0 * std::sqrt(ss * ss + sc * sc) / h : 0.0;
  // A rate below 8 Hz leaves nothing to measure; a unity gain keeps the drive
  // finite rather than poisoning the contact with a NaN.
  if (!(amplitude > 0.0) || !std::isfinite(1.0 / amplitude)) {
    gain_ = 1.0f;
    return FilterBuild::measurement_failed;
  }
  gain_ = static_cast<float>(1.0 / amplitude);
  return FilterBuild::normalised;
}

void CapsuleFilter::clear_states() noexcept {
  for (BiquadSection& s : sections_) {
    s.s1 = 0.0f;
    s.s2 = 0.0f;
  }
}

}  // namespace fusko::devices
