#include "devices/preamp.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "devices/capsules.hpp"
#include "devices/supplies.hpp"
#include "util/require.hpp"

namespace fusko::devices {
namespace {

constexpr double provisional_oversampling = 4.0;
constexpr double dc_blocker_corner = 10.0;  // Hz
constexpr double trim_time_constant = 0.03;  // s
constexpr double min_load_voltage = 1.0;     // V, floor of the output normalisation

// The collector load fraction is used clamped to [0, 1]; a NaN counts as 0 so
// that it can never enter the glide.
double clamped_trim(double p) noexcept { return std::fmin(std::fmax(p, 0.0), 1.0); }

}  // namespace

Preamp::Preamp(double base_rate, const PreampSettings& settings)
    : front_(provisional_oversampling * base_rate),
      contact_a_(provisional_oversampling * base_rate),
      contact_b_(provisional_oversampling * base_rate),
      cold_glide_(provisional_oversampling * base_rate),
      settings_(settings) {
  apply_rate(provisional_oversampling * base_rate);
  configure_capsule();
  reset();
}

bool Preamp::push_pull() const noexcept { return capsule_ == push_pull_capsule; }

void Preamp::apply_rate(double rate) noexcept {
  FUSKO_REQUIRE(std::isfinite(rate) && rate > 0.0, "preamp rate must be positive and finite");
  rate_ = rate;
  front_.set_rate(rate);
  contact_a_.set_rate(rate);
  contact_b_.set_rate(rate);
  cold_glide_.set_rate(rate);
  trim_coef_ = 1.0 - std::exp(-1.0 / (trim_time_constant * rate));
  stage_.set_time_step(1.0 / rate);
  dc_coef_ = static_cast<float>(1.0 - 2.0 * std::numbers::pi * dc_blocker_corner / rate);
}

void Preamp::set_rate(double rate) noexcept {
  apply_rate(rate);
  // The stage is settled by the reset: every settle starts from zero, so one
  // at 111 ohm before it could not change anything.
  reset();
}

void Preamp::configure_capsule() noexcept {
  const PreampSettings& s = settings_;
  capsule_ = s.capsule < capsule_count ? s.capsule : 0;
  supply_ = s.supply < supply_count ? s.supply : 0;
  thevenin_ = supply_thevenin(supply_);

  ContactParams a = capsule_contact_params(capsule_, s.granule_fill, s.capsule_angle, s.exponent_scale);
  cold_glide_.set_target(a.cold_resistance);
  contact_b_.configure(push_pull_half_b(a, s.push_pull_asymmetry));
  // Contact A takes its cold resistance from the glide, not at once.
  a.cold_resistance = cold_glide_.value();
  contact_a_.configure(a);
  front_.configure(capsule_, s.reference_level);

  trim_target_ = clamped_trim(s.trim);
  stage_.set_stage_supply(s.stage_supply);
  stage_.set_trim(trim_);
  stage_.set_supply(supply_);
}

void Preamp::set_settings(const PreampSettings& s) noexcept {
  const bool restart = s.capsule != settings_.capsule || s.supply != settings_.supply ||
                       s.reserved0 != settings_.reserved0 || s.reserved1 != settings_.reserved1 ||
                       s.reserved2 != settings_.reserved2;
  settings_ = s;
  configure_capsule();
  if (restart) reset();
}

void Preamp::reset() noexcept {
  trim_ = trim_target_;
  stage_.set_trim(trim_);
  cold_glide_.jump();
  contact_a_.set_cold_resistance(cold_glide_.value());
  front_.reset();
  contact_a_.clear_state();

  if (!push_pull()) {
    // The contact's DC voltage depends on its hot resistance and that on the
    // voltage: estimate it on the supply's Thevenin pair, settle the stage with
    // that contact, then start the contact again at the settled voltage.
    contact_a_.init_at_dc(contact_a_.estimate_dc_voltage(thevenin_));
    stage_.settle(StageDrive::contact(contact_a_.resistance()));
    contact_a_.init_at_dc(static_cast<float>(stage_.node(2)));
    last_drive_ = StageDrive::contact(contact_a_.resistance());
    stage_.settle(last_drive_);
  } else {
    // Each half sits on its own Thevenin pair outside the circuit; the stage
    // sees only their difference, which is 0 at DC.
    contact_a_.init_at_dc(contact_a_.estimate_dc_voltage(thevenin_));
    contact_b_.init_at_dc(contact_b_.estimate_dc_voltage(thevenin_));
    const double ra = contact_a_.resistance();
    const double rb = contact_b_.resistance();
    dc_a_ = thevenin_.voltage_across(ra);
    dc_b_ = thevenin_.voltage_across(rb);
    last_drive_ = StageDrive::source(0.0, ra + rb);
    stage_.settle(last_drive_);
  }

  const double collector = stage_.node(4);
  dc_prev_ = static_cast<float>(collector);
  dc_state_ = 0.0f;
  // The AC collector signal relative to the DC voltage across the collector load.
  output_gain_ = static_cast<float>(1.0 / std::max(stage_.node(5) - collector, min_load_voltage));
}

float Preamp::process(float u) noexcept {
  const StageDrive resettle = drive(u);
  stage_.process(last_drive_, resettle);
  return output();
}

std::array<float, 2> Preamp::process_pair(Preamp& a, Preamp& b, float ua, float ub) noexcept {
  const StageDrive resettle_a = a.drive(ua);
  const StageDrive resettle_b = b.drive(ub);
  StageCircuit::process_pair(a.stage_, a.last_drive_, resettle_a, b.stage_, b.last_drive_, resettle_b);
  return {a.output(), b.output()};
}

StageDrive Preamp::drive(float u) noexcept {
  if (trim_ != trim_target_) {
    trim_ += (trim_target_ - trim_) * trim_coef_;
    if (std::fabs(trim_ - trim_target_) < trim_snap) trim_ = trim_target_;
    stage_.set_trim(trim_);
  }
  contact_a_.set_cold_resistance(cold_glide_.step());
  const float x = front_.process(u);

  if (!push_pull()) {
    contact_a_.step(x, static_cast<float>(stage_.node(2)));
    last_drive_ = StageDrive::contact(contact_a_.resistance());
    return last_drive_;
  }
  contact_a_.step(x, static_cast<float>(dc_a_));
  contact_b_.step(push_pull_drive_b(x, settings_.push_pull_asymmetry), static_cast<float>(dc_b_));
  const double ra = contact_a_.resistance();
  const double rb = contact_b_.resistance();
  const double va = thevenin_.voltage_across(ra);
  const double vb = thevenin_.voltage_across(rb);
  const float vsrc = static_cast<float>((va - vb) - (dc_a_ - dc_b_));
  last_drive_ = StageDrive::source(vsrc, ra + rb);
  return StageDrive::source(0.0, ra + rb);
}

float Preamp::output() noexcept {
  // 10 Hz DC blocker on the collector voltage.
  const auto v = static_cast<float>(stage_.node(4));
  dc_state_ = dc_coef_ * dc_state_ + (v - dc_prev_);
  dc_prev_ = v;
  return dc_state_ * output_gain_;
}

}  // namespace fusko::devices
