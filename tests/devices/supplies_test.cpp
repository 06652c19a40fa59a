#include "devices/supplies.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace fusko::devices {
namespace {

// Operating points worked out by hand from the supply labels and the divider
// Vs * R / (Rt + R); each fixes one supply's Vs and Rt together.
TEST(Supplies, OperatingPointsMatchTheirLabels) {
  struct Case {
    const char* fact;
    std::size_t supply;
    double load;       // ohm
    double volts;      // expected voltage across the load, or NaN
    double amperes;    // expected current, or NaN
  };
  const double none = std::nan("");
  const Case cases[] = {
      {"5.1 V supply at 111 ohm gives 5.1 * 111 / 721 = 0.78516 V", 0, 111.0, 5.1 * 111.0 / 721.0, none},
      {"20.5 V / 513 ohm supply splits 20.5 V in half across 513 ohm", 1, 513.0, 10.25, none},
      {"25 mA supply drives 25 mA into 90 ohm (20.5 V / 820 ohm)", 2, 90.0, none, 0.025},
      {"50 V / 30 mA supply drives 30 mA into 200 ohm", 3, 200.0, none, 0.030},
      {"60 V / 40 mA supply drives 40 mA into 80 ohm", 4, 80.0, none, 0.040},
      {"60 V supply at 111 ohm gives 60 * 111 / 1531 = 4.3501 V", 4, 111.0, 60.0 * 111.0 / 1531.0, none},
      {"2.8 V / 56 mA supply puts 2.8 V across 50 ohm", 5, 50.0, 2.8, 0.056},
      {"12 V / 17.5 mA supply drives 17.5 mA into 500 ohm", 6, 500.0, none, 0.0175},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const Thevenin t = supply_thevenin(c.supply);
    // The tables are exact to a few ulp of double; 1e-12 relative is far
    // tighter than any transcription error of a digit.
    if (!std::isnan(c.volts)) {
      EXPECT_NEAR(t.voltage_across(c.load), c.volts, 1e-12 * c.volts);
    }
    if (!std::isnan(c.amperes)) {
      EXPECT_NEAR(t.current_into(c.load), c.amperes, 1e-12 * c.amperes);
    }
  }
}

TEST(Supplies, TheveninResistanceIsSeriesPlusInternal) {
  for (std::size_t s = 0; s < supply_count; ++s) {
    SCOPED_TRACE(supply_id(s));
    // Both tables hold the rounded doubles of exact fractions; their
    // difference is exact to within one ulp of the larger value.
    EXPECT_NEAR(supply_thevenin_resistance(s) - supply_series_resistance(s), supply_internal_resistance,
                2.5e-13 * supply_thevenin_resistance(s));
    EXPECT_EQ(supply_thevenin(s).rt, supply_thevenin_resistance(s));
    EXPECT_EQ(supply_thevenin(s).vs, supply_voltage(s));
  }
}

TEST(Supplies, SuppliesThatShareTheirSourceVoltage) {
  EXPECT_EQ(supply_voltage(1), supply_voltage(2)) << "20.5 V and 25 mA differ only in resistance";
  EXPECT_NE(supply_series_resistance(1), supply_series_resistance(2));
  EXPECT_EQ(supply_voltage(4), supply_voltage(5)) << "60 V and 2.8 V differ only in resistance";
  EXPECT_NE(supply_series_resistance(4), supply_series_resistance(5));
}

TEST(SuppliesDeathTest, IndexOutsideTheTableAborts) {
  EXPECT_DEATH((void)supply_thevenin(supply_count), "supply index out of range");
}

}  // namespace
}  // namespace fusko::devices
