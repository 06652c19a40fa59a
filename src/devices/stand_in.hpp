#pragma once
// A stand-in for the limiter circuit, used by the plug-in until the circuit
// model replaces it. It keeps the shape the signal chain calls: a limiter
// whose photocell stays dark.
#include "devices/photocell_records.hpp"

namespace fusko::devices {

class StandInLimiter {
public:
  StandInLimiter(double /*sample_rate*/, double threshold_voltage, const CellRecord& cell)
      : threshold_voltage_(threshold_voltage), cell_(cell) {}
  double process_sample(double u) noexcept { return u; }
  double cell_conductance() const noexcept { return 1.0 / cell_[7]; }  // dark cell
  double led_current() const noexcept { return 0.0; }
  void reset() noexcept {}
  void set_threshold_voltage(double v) noexcept { threshold_voltage_ = v; }
  double threshold_voltage() const noexcept { return threshold_voltage_; }
  void set_cell(const CellRecord& cell) noexcept { cell_ = cell; }
  const CellRecord& cell() const noexcept { return cell_; }

private:
  double threshold_voltage_;
  CellRecord cell_;
};

// The shared light memory of the two channels; neutral for the stand-ins.
class StandInLightMemory {
public:
  StandInLightMemory(double /*sample_rate*/, const StandInLimiter& /*left*/) {}
  void update(StandInLimiter&, StandInLimiter&) noexcept {}
  void cell_changed(StandInLimiter&, StandInLimiter&) noexcept {}
  void set_enabled(bool, StandInLimiter&, StandInLimiter&) noexcept {}
};

}  // namespace fusko::devices
