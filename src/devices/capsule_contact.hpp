#pragma once
// Capsule configuration of the carbon contact: each capsule's contact
// parameters (fixed or calibrated cold resistance, aging, compression limit,
// exponent), the second half of the push-pull capsule, and the glide that
// moves a contact's cold resistance towards its configured value.
#include <cmath>
#include <cstddef>
#include <span>

#include "devices/chamber.hpp"

namespace fusko::devices {

// Cold resistance R0 whose hot resistance at the nominal contact voltage vn
// is rn (ohm, V).
[[nodiscard]] float calibrated_cold_resistance(float rn, float vn) noexcept;

// "F1" granule curves: nominal resistance r(F) over the granule fill and the
// angle factor h(A) over the capsule angle in degrees.
[[nodiscard]] float granule_fill_resistance(float fill) noexcept;
[[nodiscard]] float capsule_angle_factor(float angle_deg) noexcept;

// The (level, exponent) table of "No. 13C".
[[nodiscard]] std::span<const CurvePoint> no13c_exponent_table() noexcept;

// Contact parameters of a capsule (index < capsule_count, aborts otherwise)
// for granule fill F, capsule angle A (degrees) and exponent scale s. For the
// push-pull capsule this is half A.
[[nodiscard]] ContactParams capsule_contact_params(std::size_t capsule, float granule_fill, float capsule_angle,
                                                   float exponent_scale) noexcept;

// The push-pull asymmetry a used clamped to [0, 1] (a NaN counts as 0).
[[nodiscard]] float push_pull_asymmetry(float asymmetry) noexcept;

// Half B of the push-pull capsule: R0 (1 + a) times half A's, no aging, no
// exponent table, compression limit and exponent scale of the capsule's row.
[[nodiscard]] ContactParams push_pull_half_b(const ContactParams& half_a, float asymmetry) noexcept;

// Half B is fed in opposite phase with a little less drive: -(1 - a) x.
[[nodiscard]] inline float push_pull_drive_b(float x, float asymmetry) noexcept {
  return -(1.0f - push_pull_asymmetry(asymmetry)) * x;
}

// Moves a cold resistance towards its target with a 50 ms time constant and
// snaps when within 1e-3 ohm (or when float steps can get no closer).
class ColdResistanceGlide {
public:
  static constexpr float snap = 1e-3f;  // ohm

  explicit ColdResistanceGlide(double rate) noexcept { set_rate(rate); }

  void set_rate(double rate) noexcept;
  void set_target(float target) noexcept { target_ = target; }
  // Value to the target at once (reset, capsule change).
  void jump() noexcept { value_ = target_; }
  // One sample; returns the value the contact uses as R0. A float step stops
  // moving a value of ~100 ohm several 1e-3 ohm short of the target, so a step
  // that no longer changes the value also snaps: the glide always arrives.
  float step() noexcept {
    if (value_ != target_) {
      const float next = value_ + (target_ - value_) * coef_;
      value_ = next == value_ || std::fabs(target_ - next) < snap ? target_ : next;
    }
    return value_;
  }

  [[nodiscard]] float value() const noexcept { return value_; }
  [[nodiscard]] float target() const noexcept { return target_; }
  [[nodiscard]] float coefficient() const noexcept { return coef_; }

private:
  float value_ = 111.0f;
  float target_ = 111.0f;
  float coef_ = 0.0f;
};

}  // namespace fusko::devices
