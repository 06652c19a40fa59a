#include "devices/capsule_contact.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "devices/capsules.hpp"
#include "util/require.hpp"

namespace fusko::devices {
namespace {

constexpr std::array<CurvePoint, 4> fill_curve{{{0.0f, 30.0f}, {1.0f, 55.0f}, {2.0f, 63.0f}, {4.0f, 72.0f}}};
constexpr std::array<CurvePoint, 5> angle_curve{
    {{-90.0f, 39.0f}, {-45.0f, 33.0f}, {0.0f, 28.0f}, {45.0f, 28.0f}, {90.0f, 31.0f}}};
constexpr std::array<CurvePoint, 5> no13c_table{
    {{0.0122f, 0.155f}, {0.0386f, 0.26f}, {0.122f, 0.43f}, {0.386f, 0.60f}, {1.22f, 0.60f}}};

ContactParams fixed(float r0, float compression_limit, float exponent_scale) noexcept {
  ContactParams p;
  p.cold_resistance = r0;
  p.compression_limit = compression_limit;
  p.exponent_scale = exponent_scale;
  return p;
}

}  // namespace

float calibrated_cold_resistance(float rn, float vn) noexcept {
  const float t = vn * vn / rn;
  const float q = conduction_factor(vn);
  return rn / (q * std::pow(0.94f * t + 1.0f, -0.43f));
}

float granule_fill_resistance(float fill) noexcept { return piecewise_linear(fill_curve, fill); }
float capsule_angle_factor(float angle_deg) noexcept { return piecewise_linear(angle_curve, angle_deg); }

std::span<const CurvePoint> no13c_exponent_table() noexcept { return no13c_table; }

ContactParams capsule_contact_params(std::size_t capsule, float granule_fill, float capsule_angle,
                                     float exponent_scale) noexcept {
  FUSKO_REQUIRE(capsule < capsule_count, "capsule index out of range");
  switch (static_cast<Capsule>(capsule)) {
    case Capsule::t1:
      return fixed(111.0f, 0.0f, exponent_scale);
    case Capsule::f1: {
      // Nominal point of the granule fill and angle on the 20.5 V / 513 ohm feed.
      const float rn = granule_fill_resistance(granule_fill) * capsule_angle_factor(capsule_angle) / 28.0f;
      const float vn = 20.5f * rn / (513.0f + rn);
      ContactParams p = fixed(calibrated_cold_resistance(rn, vn), 0.5f, 0.0f);
      p.aging = 1.0f;
      return p;
    }
    case Capsule::n387:
      return fixed(108.35394287109375f, 0.0f, 0.0f);
    case Capsule::no16:
      return fixed(418.2138977050781f, 0.0f, 0.0f);
    case Capsule::no13c: {
      ContactParams p = fixed(418.2138977050781f, 0.0f, exponent_scale);
      p.exponent_table = no13c_table;
      return p;
    }
    case Capsule::fe56001:
      return fixed(112.5732650756836f, 0.0f, exponent_scale);
    case Capsule::fe56007:
      return fixed(calibrated_cold_resistance(107.0f, 4.28f), 0.0f, exponent_scale);
    case Capsule::rla204:
      return fixed(calibrated_cold_resistance(60.0f, 2.4f), 0.0f, exponent_scale);
    case Capsule::mk16: {
      const float rn = 50.0f * (1.0f + 0.5f * std::min(std::fabs(capsule_angle) / 90.0f, 1.0f));
      return fixed(calibrated_cold_resistance(rn, 0.056f * rn), 0.0f, exponent_scale);
    }
    case Capsule::mm2:
      return fixed(1360.7470703125f, 0.0124f, 0.0f);
  }
  return fixed(111.0f, 0.0f, exponent_scale);
}

float push_pull_asymmetry(float asymmetry) noexcept { return std::fmin(std::fmax(asymmetry, 0.0f), 1.0f); }

ContactParams push_pull_half_b(const ContactParams& half_a, float asymmetry) noexcept {
  ContactParams b;
  b.cold_resistance = (1.0f + push_pull_asymmetry(asymmetry)) * half_a.cold_resistance;
  b.aging = 0.0f;
  b.compression_limit = half_a.compression_limit;
  b.exponent_scale = half_a.exponent_scale;
  b.exponent_table = {};
  return b;
}

void ColdResistanceGlide::set_rate(double rate) noexcept {
  FUSKO_REQUIRE(std::isfinite(rate) && rate > 0.0, "glide sample rate must be positive and finite");
  coef_ = -std::expm1(-1.0f / (0.05f * static_cast<float>(rate)));
}

}  // namespace fusko::devices
