#pragma once
// CarbonContact: one carbon-granule chamber of a capsule, stepped once per
// sample. Drive (compression) and contact voltage in, contact resistance out,
// with heating, granule packing memory (16 play cells), voltage-dependent
// conduction, optional aging and a soft compression limit. Single precision.
#include <array>
#include <cstddef>
#include <span>

#include "devices/call_memo.hpp"
#include "devices/piecewise.hpp"
#include "devices/supplies.hpp"

namespace fusko::devices {

// Voltage factor of the contact conduction at contact voltage u (V): 1 at low
// voltage, falling to 1/6.65 at high voltage. u is taken as max(|u|, 1e-6).
[[nodiscard]] float conduction_factor(float u) noexcept;

// The default exponent curve c(a) over a = 50 * level.
[[nodiscard]] float default_exponent_curve(float a) noexcept;

// What a capsule configures in its contact.
struct ContactParams {
  float cold_resistance = 111.0f;  // R0, ohm
  float aging = 0.0f;              // 0 switches aging off
  float compression_limit = 0.0f;  // 0 switches the soft limit off
  float exponent_scale = 1.0f;     // departure of the default curve from 0.43
  // (level, exponent) points; empty selects the default curve. Must outlive
  // the contact (capsule tables are static constants).
  std::span<const CurvePoint> exponent_table{};
};

class CarbonContact {
public:
  static constexpr std::size_t play_count = 16;
  static constexpr float voltage_limit = 10.0f;
  static constexpr float min_resistance = 5.0f;
  static constexpr float max_resistance = 5000.0f;

  // Construction values, coefficients for the given sample rate (Hz).
  explicit CarbonContact(double rate) noexcept;

  // Stores the rate, recomputes the coefficients and clears the state.
  void set_rate(double rate) noexcept;
  // Play cells, heat, level and envelope to 0, resistance to R0, conduction
  // factors to 1, last voltage to 0; coefficients stay.
  void clear_state() noexcept;
  // Steady state at a constant contact voltage v with no drive.
  void init_at_dc(float v) noexcept;
  // One sample: drive x (dimensionless compression), contact voltage v (V).
  void step(float x, float v) noexcept;

  // Contact voltage at DC behind the supply's Thevenin pair, found by a
  // relaxed fixed point from this contact's R0 (the state is not touched).
  [[nodiscard]] float estimate_dc_voltage(Thevenin supply) const noexcept;

  // Writes R0, aging, compression limit, exponent scale and exponent table.
  void configure(const ContactParams& params) noexcept;
  void set_cold_resistance(float r0) noexcept { cold_resistance_ = r0; }

  // Compression exponent n at a given drive level (RMS).
  [[nodiscard]] float exponent(float level) const noexcept;

  [[nodiscard]] float resistance() const noexcept { return resistance_; }
  [[nodiscard]] float cold_resistance() const noexcept { return cold_resistance_; }
  [[nodiscard]] float rate() const noexcept { return rate_; }
  [[nodiscard]] float heat() const noexcept { return heat_; }
  [[nodiscard]] float level_ms() const noexcept { return level_ms_; }
  [[nodiscard]] float envelope() const noexcept { return envelope_; }
  [[nodiscard]] float last_voltage() const noexcept { return last_voltage_; }
  [[nodiscard]] float conduction_slow() const noexcept { return conduction_slow_; }
  [[nodiscard]] float conduction_fast() const noexcept { return conduction_fast_; }
  [[nodiscard]] float play(std::size_t cell) const noexcept;
  [[nodiscard]] float play_decay() const noexcept { return play_decay_; }
  [[nodiscard]] float aging() const noexcept { return aging_; }
  [[nodiscard]] float compression_limit() const noexcept { return compression_limit_; }
  [[nodiscard]] float exponent_scale() const noexcept { return exponent_scale_; }
  [[nodiscard]] std::span<const CurvePoint> exponent_table() const noexcept { return exponent_table_; }

private:
  std::array<float, play_count> play_{};
  std::span<const CurvePoint> exponent_table_{};
  float rate_ = 0.0f;
  float heat_ = 0.0f;
  float heat_coef_ = 0.0f;
  float level_ms_ = 0.0f;
  float level_coef_ = 0.0f;
  float play_decay_ = 0.0f;
  float resistance_ = 111.0f;
  float last_voltage_ = 0.0f;
  float conduction_slow_ = 1.0f;
  float conduction_fast_ = 1.0f;
  float fast_coef_ = 0.0f;
  float cold_resistance_ = 111.0f;
  float aging_ = 0.0f;
  float aging_gain_ = 0.02f;
  float aging_level_ = 0.1f;
  float compression_limit_ = 0.0f;
  float envelope_ = 0.0f;
  float envelope_coef_ = 0.0f;
  float exponent_scale_ = 1.0f;
  // The heat moves by less than its rounding over most samples, and the contact
  // voltage repeats in quiet passages: their functions are remembered (floats
  // held exactly as doubles).
  CallMemo<1> thermal_power_;    // (0.94 heat + 1)^-0.43
  CallMemo<1> conduction_root_;  // sqrt(conduction_factor(voltage))
};

}  // namespace fusko::devices
