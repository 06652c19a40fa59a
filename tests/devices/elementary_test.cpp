// The limiter's own elementary functions against the C library's, over their
// whole range and at the values the device equations rely on.
#include "devices/elementary.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>

namespace fusko::devices {
namespace {

// Doubles in order as integers, so that neighbours differ by one.
std::int64_t ordered(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
}
std::int64_t ulps_apart(double a, double b) { return std::llabs(ordered(a) - ordered(b)); }

TEST(TanhByExp, StaysWithinTwoUlpOfTheLibraryOverItsRange) {
  // 2 ulp: each of the two forms is within about 1 ulp of the exact value (the
  // continued fraction's truncation below 0.06 ulp, the rounding falling on
  // the correction; past 0.625 the subtraction loses under a bit), and the
  // library's tanh adds its own ulp.
  std::mt19937_64 random(22);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::int64_t worst = 0;
  double worst_at = 0.0;
  for (int k = 0; k < 2'000'000; ++k) {
    // Half uniform up to the saturation, half spread over 60 binades below 1.
    const double magnitude = k % 2 == 0 ? 23.0 * unit(random) : std::ldexp(1.0 + unit(random), -1 - k % 60);
    const double x = k % 4 < 2 ? magnitude : -magnitude;
    const std::int64_t d = ulps_apart(tanh_by_exp(x), std::tanh(x));
    if (d > worst) {
      worst = d;
      worst_at = x;
    }
  }
  EXPECT_LE(worst, 2) << "at x = " << worst_at;
}

TEST(TanhByExp, IsOddAndMonotoneWhereItsFormsMeet) {
  // Every double over a window around the switch of forms at 0.625.
  double previous = tanh_by_exp(0.625 - 1e-12);
  for (double x = std::nextafter(0.625 - 1e-12, 1.0); x < 0.625 + 1e-12; x = std::nextafter(x, 1.0)) {
    const double t = tanh_by_exp(x);
    ASSERT_GE(t, previous) << "at x = " << x;
    ASSERT_EQ(tanh_by_exp(-x), -t);
    previous = t;
  }
  // And on a grid over the whole range.
  previous = -1.0;
  for (double x = -23.0; x <= 23.0; x += 1.0 / 4096.0) {
    const double t = tanh_by_exp(x);
    ASSERT_GE(t, previous) << "at x = " << x;
    previous = t;
  }
}

TEST(TanhByExp, SpecialValues) {
  struct Case {
    const char* fact;
    double x;
    double expected;
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"+0 stays +0", 0.0, 0.0},
      {"-0 stays -0", -0.0, -0.0},
      {"a tiny argument is its own tanh", 1e-300, 1e-300},
      {"the smallest normal is its own tanh", std::numeric_limits<double>::min(),
       std::numeric_limits<double>::min()},
      {"22 saturates to exactly 1", 22.0, 1.0},
      {"-22 saturates to exactly -1", -22.0, -1.0},
      {"just below 22 the value already rounds to 1", std::nextafter(22.0, 0.0), 1.0},
      {"1e300 gives 1", 1e300, 1.0},
      {"+inf gives 1", inf, 1.0},
      {"-inf gives -1", -inf, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const double t = tanh_by_exp(c.x);
    EXPECT_EQ(t, c.expected);
    EXPECT_EQ(std::signbit(t), std::signbit(c.expected));
  }
  // The engine's finiteness checks rely on NaN passing through.
  EXPECT_TRUE(std::isnan(tanh_by_exp(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(tanh_by_exp(-std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace fusko::devices
