#include "devices/supplies.hpp"

#include <array>

#include "util/require.hpp"

namespace fusko::devices {
namespace {

constexpr std::array<std::string_view, supply_count> ids{"v5", "v20", "i25", "v50", "v60", "v2", "v12"};
constexpr std::array<std::string_view, supply_count> short_labels{"5.1 V", "20.5 V", "25 mA", "50 V",
                                                                   "60 V",  "2.8 V",  "12 V"};

constexpr std::array<double, supply_count> voltages{5.1, 20.5, 20.5, 50.0, 60.0, 60.0, 12.0};

// Rs and Rt are held as two tables on purpose: Rt is the published source
// resistance of each supply, not a sum recomputed at run time, so that both
// keep exactly these double values.
constexpr std::array<double, supply_count> series_resistances{
    560.0, 463.0, 680.0, 1416.6666666666667, 1370.0, 971.4285714285713, 135.71428571428567};
constexpr std::array<double, supply_count> thevenin_resistances{
    610.0, 513.0, 730.0, 1466.6666666666667, 1420.0, 1021.4285714285713, 185.71428571428567};

std::size_t checked(std::size_t supply) noexcept {
  FUSKO_REQUIRE(supply < supply_count, "supply index out of range");
  return supply;
}

}  // namespace

std::string_view supply_id(std::size_t supply) noexcept { return ids[checked(supply)]; }
std::string_view supply_short_label(std::size_t supply) noexcept { return short_labels[checked(supply)]; }
double supply_voltage(std::size_t supply) noexcept { return voltages[checked(supply)]; }
double supply_series_resistance(std::size_t supply) noexcept { return series_resistances[checked(supply)]; }
double supply_thevenin_resistance(std::size_t supply) noexcept { return thevenin_resistances[checked(supply)]; }

Thevenin supply_thevenin(std::size_t supply) noexcept {
  return Thevenin{voltages[checked(supply)], thevenin_resistances[supply]};
}

}  // namespace fusko::devices
