#include <gtest/gtest.h>

#include "framework/smoother.hpp"

namespace fusko::framework {
namespace {

TEST(LinearSmoother, ReachesTheTargetInEqualStepsLandingExactly) {
  struct Case {
    const char* fact;
    double rate;
    std::uint32_t samples;  // round(0.03 * rate)
  } cases[] = {
      {"30 ms at 44.1 kHz is 1323 samples", 44100.0, 1323},
      {"30 ms at 48 kHz is 1440 samples", 48000.0, 1440},
      {"30 ms at 88.2 kHz is 2646 samples", 88200.0, 2646},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    LinearSmoother s;
    s.configure(30.0, c.rate);
    s.reset(0.0f);
    EXPECT_EQ(s.length(), c.samples);
    float prev = 0.0f;
    float first_step = 0.0f;
    for (std::uint32_t i = 0; i < c.samples; ++i) {
      const float v = s.next(1.0f);
      if (i == 0) first_step = v;
      if (i + 1 < c.samples) {
        EXPECT_LT(v, 1.0f) << "sample " << i;
        // Equal increments up to float accumulation (a few ulps of 1.0 per step).
        EXPECT_NEAR(v - prev, first_step, 1e-5f) << "sample " << i;
      } else {
        EXPECT_EQ(v, 1.0f) << "the last step lands exactly on the target";
      }
      prev = v;
    }
    EXPECT_FALSE(s.ramping());
    EXPECT_EQ(s.next(1.0f), 1.0f);
  }
}

TEST(LinearSmoother, ANewTargetMidRampRestartsFromTheCurrentValue) {
  LinearSmoother s;
  s.configure(1.0, 1000.0);  // 1 sample: jumps
  s.reset(0.0f);
  EXPECT_EQ(s.next(5.0f), 5.0f);

  s.configure(10.0, 1000.0);  // 10 samples
  s.reset(0.0f);
  for (int i = 0; i < 5; ++i) s.next(10.0f);
  EXPECT_FLOAT_EQ(s.current(), 5.0f);
  const float after = s.next(0.0f);  // 10 samples from 5 down to 0
  EXPECT_FLOAT_EQ(after, 4.5f);
  for (int i = 0; i < 9; ++i) s.next(0.0f);
  EXPECT_EQ(s.current(), 0.0f);
}

}  // namespace
}  // namespace fusko::framework
