#pragma once
// The acoustic front end of a preamp channel: input sample to sound pressure
// (with a 30 ms glide of the pressure scale), the capsule's filter and its
// sensitivity. Its output is the drive of the carbon contact.
#include <cmath>
#include <cstddef>

#include "devices/capsule_filter.hpp"

namespace fusko::devices {

// Drive per unit of normalised filter output (index < capsule_count).
[[nodiscard]] float capsule_sensitivity(std::size_t capsule) noexcept;

// Pressure scale for a full-scale sample representing `reference_level` dB
// SPL (94 dB SPL = 1 Pa).
[[nodiscard]] float pressure_scale_for(float reference_level) noexcept;

class CapsuleFrontEnd {
public:
  static constexpr float default_reference_level = 104.0f;  // dB SPL
  static constexpr float snap = 1e-4f;                      // relative

  // Filter of capsule 0 built at the rate, sensitivity of capsule 0, pressure
  // scale at the default reference level.
  explicit CapsuleFrontEnd(double rate) noexcept;

  // Rebuilds the filter of the current capsule at the rate and sets the
  // pressure-glide coefficient. States are kept; a reset follows in use.
  FilterBuild set_rate(double rate) noexcept;
  // Capsule and reference level from the settings. The filter is rebuilt only
  // when the capsule differs from the one it was last built for; otherwise the
  // outcome of that last build is returned.
  FilterBuild configure(std::size_t capsule, float reference_level) noexcept;
  // Filter states to 0, pressure scale to its target.
  void reset() noexcept;

  // One sample: glide the pressure scale, then
  // drive = filter(u * pressure scale) * gain * sensitivity.
  float process(float u) noexcept {
    glide_pressure_scale();
    return filter_.process(u * pressure_scale_) * sensitivity_;
  }
  // 30 ms glide; snaps within 1e-4 of the target, or when a float step no
  // longer moves the value (at 96 kHz and above that happens first).
  void glide_pressure_scale() noexcept {
    if (pressure_scale_ != pressure_target_) {
      const float next = pressure_scale_ + (pressure_target_ - pressure_scale_) * glide_coef_;
      pressure_scale_ =
          next == pressure_scale_ || std::fabs(next / pressure_target_ - 1.0f) < snap ? pressure_target_ : next;
    }
  }

  [[nodiscard]] const CapsuleFilter& filter() const noexcept { return filter_; }
  [[nodiscard]] std::size_t capsule() const noexcept { return capsule_; }
  [[nodiscard]] FilterBuild last_build() const noexcept { return built_; }
  [[nodiscard]] double rate() const noexcept { return rate_; }
  [[nodiscard]] float sensitivity() const noexcept { return sensitivity_; }
  [[nodiscard]] float pressure_scale() const noexcept { return pressure_scale_; }
  [[nodiscard]] float pressure_target() const noexcept { return pressure_target_; }
  [[nodiscard]] float glide_coefficient() const noexcept { return glide_coef_; }

private:
  CapsuleFilter filter_;
  std::size_t capsule_ = 0;  // the capsule the filter was last built for
  FilterBuild built_ = FilterBuild::normalised;  // outcome of that build
  double rate_ = 0.0;
  float sensitivity_ = 0.0f;
  float pressure_scale_ = 0.0f;
  float pressure_target_ = 0.0f;
  float glide_coef_ = 0.0f;
};

}  // namespace fusko::devices
