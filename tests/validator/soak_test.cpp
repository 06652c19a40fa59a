// The soak render in short: 20 s of a loud programme through every capsule
// with every supply, each cell, 4x, MIC GAIN and INPUT at their maximum and
// THRESHOLD at its minimum, the settings changing without warning. The full
// ten minutes is scripts/soak; its block times are figures, not checks.
#include <gtest/gtest.h>

#include <cstdio>

#include "soak/soak.hpp"

namespace fusko::soak {
namespace {

TEST(ValidatorSoak, TwentySecondsAtExtremeSettingsStayFiniteAndBounded) {
  SoakOptions options;
  options.seconds = 20.0;
  SoakReport report;
  ASSERT_TRUE(run_soak(options, report));
  std::fputs(describe(report).c_str(), stdout);

  EXPECT_EQ(report.frames, 960000u);
  EXPECT_GE(report.scenes, 70) << "every capsule met every supply";
  EXPECT_EQ(report.process_errors, 0);
  EXPECT_EQ(report.non_finite, 0u);
  EXPECT_EQ(report.subnormal, 0u);
  // The programme peaks at 1.0, and the output is a blend of it and the wet
  // signal's soft clipper (below 0.9886); 1e-6 for the blends' rounding.
  EXPECT_LE(report.peak, 1.0f + 1e-6f);
  EXPECT_GT(report.peak, 0.1f) << "the wet signal plays";
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "left limiter" : "right limiter");
    EXPECT_EQ(report.limiter[c].samples, report.frames) << "the counters belong to the channel that ran";
  }
}

}  // namespace
}  // namespace fusko::soak
