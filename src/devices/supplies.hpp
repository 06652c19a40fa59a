#pragma once
// The seven capsule supplies as circuit data: an ideal source Vs behind 50 ohm,
// decoupled by 100 uF, then a series resistor Rs to the capsule. Indexed by the
// feed choice; the Thevenin pair (Vs, Rt) is what the capsule sees.
#include <cstddef>
#include <string_view>

namespace fusko::devices {

inline constexpr std::size_t supply_count = 7;
inline constexpr double supply_internal_resistance = 50.0;  // ohm
inline constexpr double supply_decoupling = 100e-6;         // F, from the supply node to ground

// The supply as seen from the capsule terminals.
struct Thevenin {
  double vs;  // open-circuit voltage, V
  double rt;  // source resistance, ohm

  // Voltage across a load of r ohm.
  [[nodiscard]] constexpr double voltage_across(double r) const noexcept { return vs * r / (rt + r); }
  // Current into a load of r ohm.
  [[nodiscard]] constexpr double current_into(double r) const noexcept { return vs / (rt + r); }
};

// Every lookup aborts on an index outside [0, supply_count): mapping a stored
// choice onto the list is the caller's job.
[[nodiscard]] std::string_view supply_id(std::size_t supply) noexcept;
[[nodiscard]] std::string_view supply_short_label(std::size_t supply) noexcept;
[[nodiscard]] double supply_voltage(std::size_t supply) noexcept;            // Vs, V
[[nodiscard]] double supply_series_resistance(std::size_t supply) noexcept;  // Rs, ohm
[[nodiscard]] double supply_thevenin_resistance(std::size_t supply) noexcept;  // Rt, ohm
[[nodiscard]] Thevenin supply_thevenin(std::size_t supply) noexcept;

}  // namespace fusko::devices
