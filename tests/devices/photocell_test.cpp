// The photocell's equations: the LED's brightening drive, the light state's
// rate with its derivatives, the photoresistor, and which cells have a fitted
// memory.
#include "devices/photocell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "devices/photocell_records.hpp"

namespace fusko::devices {
namespace {

constexpr const char* cell_names[8] = {"VTL5C3", "VTL5C1", "VTL5C2", "VTL5C4",
                                       "VTL5C9", "VTL5C10", "NSL-32SR3", "NSL-32SR3S"};

TEST(Photocell, WithoutLedCurrentTheDriveIsExactlyZeroAndOnlyRecoveryActs) {
  for (std::size_t k = 0; k < cell_records.size(); ++k) {
    SCOPED_TRACE(cell_names[k]);
    const CellRecord& p = cell_records[k];
    const CellConstants c = cell_constants(p);
    for (const double i : {0.0, -1e-9, -3.0, -40.0}) {
      const Brightening b = brightening(i, p, c);
      EXPECT_EQ(b.g, 0.0);
      EXPECT_EQ(b.dg_di, 0.0);
      const LightDrive l = light_drive(b.g, p, c);
      EXPECT_EQ(l.l, 0.0);
      // x = 0.2 decays by the recovery term alone.
      EXPECT_EQ(state_rate(0.2, l.l, p).f, -p[1] * std::pow(0.2, p[2]));
      // From 0 nothing moves it.
      EXPECT_EQ(state_rate(0.0, l.l, p).f, 0.0);
    }
  }
}

TEST(Photocell, OnlyTheVtl5c3HasNoThresholdFactor) {
  // Far below p8 = 0.05 mA the factor i⁴/(i⁴ + p8⁴) suppresses the drive; the
  // VTL5C3 keeps the plain knee i²/(i + p6).
  constexpr double i = 0.005;  // mA: the factor is 1e-4 / 1.0001
  for (std::size_t k = 0; k < cell_records.size(); ++k) {
    SCOPED_TRACE(cell_names[k]);
    const CellRecord& p = cell_records[k];
    const double plain = i * i / (i + p[6]);
    const double g = brightening(i, p, cell_constants(p)).g;
    if (k == 0) {
      EXPECT_EQ(g, plain);
    } else {
      const double factor = std::pow(i, 4) / (std::pow(i, 4) + std::pow(p[8], 4));
      EXPECT_NEAR(g, plain * factor, 1e-13 * plain * factor);  // a few roundings
      EXPECT_LT(g, 2e-4 * plain);
    }
  }
}

// Central differences against the analytic derivatives, at currents and light
// states across the working range of every cell.
TEST(Photocell, DerivativesMatchTheEquations) {
  for (std::size_t k = 0; k < cell_records.size(); ++k) {
    SCOPED_TRACE(cell_names[k]);
    const CellRecord& p = cell_records[k];
    const CellConstants c = cell_constants(p);
    for (const double i : {0.02, 0.07, 0.6, 3.0, 10.0, 25.0}) {
      const double d = 1e-6 * i;
      const double fd_g = (brightening(i + d, p, c).g - brightening(i - d, p, c).g) / (2.0 * d);
      // Step error of order d² · g''' and rounding of order 1e-16 · g / d: 1e-6 relative covers both.
      EXPECT_NEAR(brightening(i, p, c).dg_di, fd_g, 1e-6 * std::abs(fd_g)) << "i " << i;
      const double g = brightening(i, p, c).g;
      const double dgs = 1e-6 * (g + 1e-6);
      const double fd_l = (light_drive(g + dgs, p, c).l - light_drive(g - dgs, p, c).l) / (2.0 * dgs);
      EXPECT_NEAR(light_drive(g, p, c).dl_dg, fd_l, 1e-6 * std::abs(fd_l)) << "i " << i;
    }
    for (const double x : {1e-4, 0.01, 0.3, 2.0}) {
      const double l = 0.05;
      const double d = 1e-6 * x;
      const double fd_x = (state_rate(x + d, l, p).f - state_rate(x - d, l, p).f) / (2.0 * d);
      const StateRate r = state_rate(x, l, p);
      EXPECT_NEAR(r.df_dx, fd_x, 1e-6 * (std::abs(fd_x) + std::abs(r.f) / x)) << "x " << x;
      const double fd_l = (state_rate(x, l + 1e-7, p).f - state_rate(x, l - 1e-7, p).f) / 2e-7;
      EXPECT_NEAR(r.df_dl, fd_l, 1e-6 * std::abs(fd_l)) << "x " << x;
    }
    // Below zero the light state has no slope of its own.
    EXPECT_EQ(state_rate(-0.01, 0.05, p).df_dx, 0.0);
  }
}

TEST(Photocell, ThePhotoresistorNeverExceedsItsDarkResistanceAndGrowsLinearlyInTheLight) {
  for (std::size_t k = 0; k < cell_records.size(); ++k) {
    SCOPED_TRACE(cell_names[k]);
    const CellRecord& p = cell_records[k];
    for (const double x : {-1.0, -1e-9, 0.0}) EXPECT_EQ(cell_conductance_at(x, 1.0, p), 1.0 / p[7]);
    for (const double x : {1e-6, 0.01, 0.5, 3.0}) {
      const double g = cell_conductance_at(x, 0.9, p);
      EXPECT_GT(g, 1.0 / p[7]);
      // 1/p7 + 0.001·m·x exactly up to one rounding of the sum.
      EXPECT_NEAR(g - 1.0 / p[7], 0.001 * 0.9 * x, 1e-15 * g);
    }
  }
}

TEST(Photocell, OnlyTheSixVtlRecordsHaveAFittedMemory) {
  for (std::size_t k = 0; k < cell_records.size(); ++k) {
    SCOPED_TRACE(cell_names[k]);
    EXPECT_EQ(memory_fit_for(cell_records[k]).has_value(), k < 6);
  }
  // Equality of all nine values, not nearness: an edited record has none.
  CellRecord edited = cell_records[2];
  edited[7] = std::nextafter(edited[7], 2.0 * edited[7]);
  EXPECT_FALSE(memory_fit_for(edited).has_value());
  EXPECT_EQ((*memory_fit_for(cell_records[5]))[1], -0.025628);
}

}  // namespace
}  // namespace fusko::devices
