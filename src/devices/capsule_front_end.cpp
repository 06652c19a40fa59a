#include "devices/capsule_front_end.hpp"

#include <array>
#include <cmath>

#include "devices/capsules.hpp"
#include "util/require.hpp"

namespace fusko::devices {
namespace {

constexpr std::array<float, capsule_count> sensitivities{0.2f,  0.187f,   0.0217f, 0.243f, 0.122f,
                                                         0.155f, 0.11625f, 0.2f,    0.177f, 0.00915f};

}  // namespace

float capsule_sensitivity(std::size_t capsule) noexcept {
  FUSKO_REQUIRE(capsule < capsule_count, "capsule index out of range");
  return sensitivities[capsule];
}

float pressure_scale_for(float reference_level) noexcept {
  FUSKO_REQUIRE(std::isfinite(reference_level), "reference level must be finite");
  return static_cast<float>(std::pow(10.0, (static_cast<double>(reference_level) - 94.0) / 20.0));
}

CapsuleFrontEnd::CapsuleFrontEnd(double rate) noexcept {
  set_rate(rate);
  sensitivity_ = sensitivities[0];
  pressure_target_ = pressure_scale_for(default_reference_level);
  pressure_scale_ = pressure_target_;
}

FilterBuild CapsuleFrontEnd::set_rate(double rate) noexcept {
  built_ = filter_.build(capsule_, rate);
  rate_ = rate;
  // The preamp's 30 ms smoothing coefficient, computed as it does, rounded.
  glide_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.03 * rate)));
  return built_;
}

FilterBuild CapsuleFrontEnd::configure(std::size_t capsule, float reference_level) noexcept {
  sensitivity_ = capsule_sensitivity(capsule);
  pressure_target_ = pressure_scale_for(reference_level);
  if (capsule == capsule_) return built_;
  capsule_ = capsule;
  built_ = filter_.build(capsule, rate_);
  return built_;
}

void CapsuleFrontEnd::reset() noexcept {
  filter_.clear_states();
  pressure_scale_ = pressure_target_;
}

}  // namespace fusko::devices
