#pragma once
// Stand-ins for the preamp and limiter circuits, used by the plug-in until
// the circuit models replace them. They keep the shapes the signal chain
// calls: a preamp that passes its input, a limiter whose photocell stays dark.
#include "devices/photocell_records.hpp"
#include "devices/preamp_settings.hpp"

namespace fusko::devices {

class StandInPreamp {
public:
  StandInPreamp(double /*base_rate*/, const PreampSettings& settings) : settings_(settings) {}
  void set_settings(const PreampSettings& s) noexcept { settings_ = s; }
  void set_rate(float rate) noexcept { rate_ = rate; }
  void reset() noexcept {}
  float process(float u) noexcept { return u; }
  const PreampSettings& settings() const noexcept { return settings_; }
  float rate() const noexcept { return rate_; }

private:
  PreampSettings settings_;
  float rate_ = 0.0f;
};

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

struct StandInDevices {
  using Preamp = StandInPreamp;
  using Limiter = StandInLimiter;
  using LightMemory = StandInLightMemory;
};

}  // namespace fusko::devices
