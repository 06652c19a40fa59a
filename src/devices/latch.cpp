// The driver latch of the opto limiter: the time step's window tests, and the
// stored on and off states of the driver that a step near the threshold, or
// after a fast solve, jumps to instead of finding them by Newton.
#include <cmath>

#include "devices/opto_limiter.hpp"

namespace fusko::devices {

namespace {

constexpr double detector_gain = 2000.0;  // not scaled by the homotopy
constexpr double fully_off = -22.0;       // gain × overdrive from which a comparator sinks nothing
constexpr double window_margin = 0.02;    // V around a reference that counts as near

}  // namespace

bool OptoLimiter::near_threshold() const noexcept {
  const auto k = static_cast<std::size_t>(net_.unknown_of_node[opto::detector_in]);
  const double predicted = prev_x[k] + last_change[k];
  const double w = 2.0 * std::abs(last_change[k]) + window_margin;
  return std::abs(predicted - upper_reference()) < w || std::abs(predicted - lower_reference()) < w;
}

bool OptoLimiter::both_detectors_off() const noexcept {
  const double v21 = unknown_voltage(opto::detector_in);
  return detector_gain * (v21 - upper_reference()) <= fully_off &&
         detector_gain * (lower_reference() - v21) <= fully_off;
}

std::size_t OptoLimiter::driver_side() const noexcept {
  return unknown_voltage(opto::comparator_out) < 0.5 * settings_.rail_voltage ? 1 : 0;
}

void OptoLimiter::load_latch(std::size_t side) noexcept {
  const LatchValues& stored = latch_values[side];
  for (std::size_t i = 0; i < latch_size; ++i) x[latch_set[i]] = stored.values[i];
}

void OptoLimiter::store_latch() noexcept {
  LatchValues& stored = latch_values[driver_side()];
  for (std::size_t i = 0; i < latch_size; ++i) stored.values[i] = x[latch_set[i]];
  stored.valid = true;
}

void OptoLimiter::latch_switch() noexcept {
  const double v21 = unknown_voltage(opto::detector_in);
  const std::size_t heading = v21 > upper_reference() || v21 < lower_reference() ? 1 : 0;
  if (heading != driver_side() && latch_values[heading].valid) load_latch(heading);
}

void OptoLimiter::apply_latch() noexcept {
  // A step not ended by the fast path: the next fast solve starts afresh.
  fast_record.present = false;
  if (!current_override) return;
  const double ma = *current_override;
  current_override.reset();
  const std::span<const double, DriverTables::points> current = tables_.current();
  if (ma > 0.5 * current[DriverTables::points - 1]) {
    if (latch_values[1].valid) load_latch(1);
  } else if (ma < 2.0 * current[0]) {
    if (latch_values[0].valid) load_latch(0);
  }
  // The driver kept its old values through the fast steps: settle it for the
  // audio path that the fast solver left.
  newton(false, latch_set, limiter::Count::uncounted);
}

}  // namespace fusko::devices
