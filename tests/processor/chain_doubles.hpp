#pragma once
// Test doubles of the device models the signal chain drives: an identity
// preamp and a pass-through limiter that record what the chain asks of them.
#include <cmath>
#include <cstdint>

#include "devices/photocell_records.hpp"
#include "devices/preamp_settings.hpp"

namespace fusko::processor::test {

struct PreampProbe {
  static inline int constructed = 0;  // a serial number per built preamp
};

class RecordingPreamp {
public:
  RecordingPreamp(double, const devices::PreampSettings& s) : settings_(s), serial_(++PreampProbe::constructed) {}
  void set_settings(const devices::PreampSettings& s) noexcept {
    settings_ = s;
    ++settings_calls_;
  }
  void set_rate(float r) noexcept { rate_ = r; }
  void reset() noexcept {}
  float process(float u) noexcept {
    ++calls_;
    return u;
  }
  const devices::PreampSettings& settings() const noexcept { return settings_; }
  int settings_calls() const noexcept { return settings_calls_; }
  float rate() const noexcept { return rate_; }
  int serial() const noexcept { return serial_; }
  long calls() const noexcept { return calls_; }

private:
  devices::PreampSettings settings_;
  int settings_calls_ = 0;
  float rate_ = 0.0f;
  int serial_;
  long calls_ = 0;
};

class RecordingLimiter {
public:
  static inline double conductance = 1e-7;  // what every channel reports
  static inline bool emit_nan = false;
  static inline double gain = 1.0;  // output = gain × drive

  RecordingLimiter(double, double threshold_voltage, const devices::CellRecord& cell)
      : threshold_voltage_(threshold_voltage), cell_(cell) {}
  double process_sample(double u) noexcept {
    last_drive_ = u;
    return emit_nan ? std::nan("") : gain * u;
  }
  double cell_conductance() const noexcept { return conductance; }
  double led_current() const noexcept { return 0.004; }
  void reset() noexcept {}
  void set_threshold_voltage(double v) noexcept {
    threshold_voltage_ = v;
    ++threshold_calls_;
  }
  double threshold_voltage() const noexcept { return threshold_voltage_; }
  int threshold_calls() const noexcept { return threshold_calls_; }
  void set_cell(const devices::CellRecord& c) noexcept { cell_ = c; }
  const devices::CellRecord& cell() const noexcept { return cell_; }
  double last_drive() const noexcept { return last_drive_; }

private:
  double threshold_voltage_;
  devices::CellRecord cell_;
  int threshold_calls_ = 0;
  double last_drive_ = 0.0;
};

struct CountingLightMemory {
  CountingLightMemory(double, const RecordingLimiter&) {}
  void update(RecordingLimiter&, RecordingLimiter&) noexcept { ++updates; }
  void cell_changed(RecordingLimiter&, RecordingLimiter&) noexcept { ++cell_changes; }
  void set_enabled(bool on, RecordingLimiter&, RecordingLimiter&) noexcept {
    enabled = on;
    ++switches;
  }
  long updates = 0;
  int cell_changes = 0;
  bool enabled = true;
  int switches = 0;
};

struct TestDevices {
  using Preamp = RecordingPreamp;
  using Limiter = RecordingLimiter;
  using LightMemory = CountingLightMemory;
  static void prepare(Limiter&) noexcept {}
};

}  // namespace fusko::processor::test
