#include "devices/capsule_contact.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "devices/capsules.hpp"

namespace fusko::devices {
namespace {

constexpr float fill = 2.0f;   // granule fill the processor supplies
constexpr float angle = 0.0f;  // capsule angle the processor supplies

TEST(CapsuleContact, CalibratedCapsulesAreHotAtTheirNominalPoint) {
  struct Case {
    const char* fact;
    Capsule capsule;
    float fill, angle;
    double rn, vn;   // nominal operating point, worked out by hand
    double r0_near;  // the cold resistance it implies, to 0.01 ohm, or 0
  };
  const Case cases[] = {
      {"F1 at fill 2, angle 0: Rn = 63 ohm at 20.5 * 63 / 576 V, R0 near 76.45", Capsule::f1, 2.0f, 0.0f, 63.0,
       20.5 * 63.0 / 576.0, 76.45},
      {"4 FE 560 07: 107 ohm at 4.28 V, R0 near 178.3", Capsule::fe56007, fill, angle, 107.0, 4.28, 178.30},
      {"RLA 204: 60 ohm at 2.4 V, R0 near 74.76", Capsule::rla204, fill, angle, 60.0, 2.4, 74.76},
      {"MK-16 at angle 0: 50 ohm at 2.8 V, R0 near 67.2", Capsule::mk16, fill, 0.0f, 50.0, 2.8, 67.20},
      {"F1 at fill 4, angle 90: Rn = 72 * 31 / 28 ohm", Capsule::f1, 4.0f, 90.0f, 72.0 * 31.0 / 28.0,
       20.5 * (72.0 * 31.0 / 28.0) / (513.0 + 72.0 * 31.0 / 28.0), 0.0},
      {"F1 at fill 1, angle -45: Rn = 55 * 33 / 28 ohm", Capsule::f1, 1.0f, -45.0f, 55.0 * 33.0 / 28.0,
       20.5 * (55.0 * 33.0 / 28.0) / (513.0 + 55.0 * 33.0 / 28.0), 0.0},
      {"MK-16 at angle 45: 62.5 ohm at 3.5 V", Capsule::mk16, fill, 45.0f, 62.5, 3.5, 0.0},
      {"MK-16 beyond 90 degrees stays at 75 ohm, 4.2 V", Capsule::mk16, fill, -180.0f, 75.0, 4.2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const ContactParams p = capsule_contact_params(index_of(c.capsule), c.fill, c.angle, 1.0f);
    if (c.r0_near > 0.0) {
      EXPECT_NEAR(p.cold_resistance, c.r0_near, 0.01);
    }
    CarbonContact contact(48000.0);
    contact.configure(p);
    contact.init_at_dc(static_cast<float>(c.vn));
    // The calibration inverts the DC start exactly; float rounding remains.
    EXPECT_NEAR(contact.resistance(), c.rn, 2e-5 * c.rn);
  }
}

TEST(CapsuleContact, SettingsReachOnlyTheCapsulesThatUseThem) {
  struct Case {
    Capsule capsule;
    bool takes_exponent_scale;
    bool aging;
    float compression_limit;
    bool exponent_table;
  };
  const Case cases[] = {
      {Capsule::t1, true, false, 0.0f, false},      {Capsule::f1, false, true, 0.5f, false},
      {Capsule::n387, false, false, 0.0f, false},   {Capsule::no16, false, false, 0.0f, false},
      {Capsule::no13c, true, false, 0.0f, true},    {Capsule::fe56001, true, false, 0.0f, false},
      {Capsule::fe56007, true, false, 0.0f, false}, {Capsule::rla204, true, false, 0.0f, false},
      {Capsule::mk16, true, false, 0.0f, false},    {Capsule::mm2, false, false, 0.0124f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(capsule_names[index_of(c.capsule)]);
    const ContactParams p = capsule_contact_params(index_of(c.capsule), fill, angle, 0.7f);
    EXPECT_EQ(p.exponent_scale, c.takes_exponent_scale ? 0.7f : 0.0f);
    EXPECT_EQ(p.aging > 0.0f, c.aging);
    EXPECT_EQ(p.compression_limit, c.compression_limit);
    EXPECT_EQ(!p.exponent_table.empty(), c.exponent_table);
    // Only the calibrated capsules depend on fill and angle.
    const bool calibrated_by_geometry = c.capsule == Capsule::f1 || c.capsule == Capsule::mk16;
    const ContactParams moved = capsule_contact_params(index_of(c.capsule), 3.0f, 30.0f, 0.7f);
    EXPECT_EQ(moved.cold_resistance != p.cold_resistance, calibrated_by_geometry);
  }
}

TEST(CapsuleContact, ConfigureReplacesEveryCapsuleParameter) {
  CarbonContact contact(48000.0);
  contact.configure(capsule_contact_params(index_of(Capsule::no13c), fill, angle, 1.0f));
  contact.configure(capsule_contact_params(index_of(Capsule::f1), fill, angle, 1.0f));
  EXPECT_TRUE(contact.exponent_table().empty()) << "a capsule without a table must drop the old one";
  EXPECT_EQ(contact.aging(), 1.0f);
  EXPECT_EQ(contact.compression_limit(), 0.5f);
  EXPECT_EQ(contact.exponent(1.0f), 0.43f);
  contact.configure(capsule_contact_params(index_of(Capsule::t1), fill, angle, 1.0f));
  EXPECT_EQ(contact.aging(), 0.0f);
  EXPECT_EQ(contact.compression_limit(), 0.0f);
  EXPECT_EQ(contact.cold_resistance(), 111.0f);
}

TEST(CapsuleContact, PushPullHalfBIsSlightlyUnbalanced) {
  struct Case {
    const char* fact;
    float asymmetry;
    float r0_ratio;     // half B over half A
    float drive_ratio;  // half B's drive over half A's
  };
  const Case cases[] = {
      {"a = 0.03: half B has 3 % more cold resistance and 97 % of the drive in opposite phase", 0.03f, 1.03f, -0.97f},
      {"a below 0 is used as 0: a perfect balance", -0.2f, 1.0f, -1.0f},
      {"a above 1 is used as 1: double R0 and no drive", 1.5f, 2.0f, 0.0f},
      {"a NaN asymmetry is used as 0", std::nanf(""), 1.0f, -1.0f},
  };
  const ContactParams a = capsule_contact_params(push_pull_capsule, fill, angle, 1.0f);
  EXPECT_EQ(a.cold_resistance, 108.35394287109375f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const ContactParams b = push_pull_half_b(a, c.asymmetry);
    // (1 + a) R0 in float: one rounding.
    EXPECT_FLOAT_EQ(b.cold_resistance, c.r0_ratio * a.cold_resistance);
    EXPECT_FLOAT_EQ(push_pull_drive_b(0.5f, c.asymmetry), c.drive_ratio * 0.5f);
    EXPECT_EQ(b.aging, 0.0f);
    EXPECT_EQ(b.compression_limit, 0.0f);
    EXPECT_EQ(b.exponent_scale, 0.0f);
    EXPECT_TRUE(b.exponent_table.empty());
  }

  // At rest on the same supply the halves differ by their cold resistance, so
  // the push-pull pair never cancels exactly.
  CarbonContact half_a(48000.0);
  CarbonContact half_b(48000.0);
  half_a.configure(a);
  half_b.configure(push_pull_half_b(a, 0.03f));
  const Thevenin feed = supply_thevenin(1);
  half_a.init_at_dc(half_a.estimate_dc_voltage(feed));
  half_b.init_at_dc(half_b.estimate_dc_voltage(feed));
  EXPECT_GT(half_b.resistance(), 1.01f * half_a.resistance());
}

TEST(CapsuleContact, ColdResistanceGlidesWithFiftyMillisecondsAndArrives) {
  struct Case {
    const char* fact;
    float from, to;
    bool snaps_at_1e3;  // float is fine enough near the target for a 1e-3 ohm snap
  };
  const Case cases[] = {
      {"5 -> 6 ohm snaps once within 1e-3 ohm", 5.0f, 6.0f, true},
      {"100 -> 110 ohm arrives although float cannot step within 1e-3 ohm", 100.0f, 110.0f, false},
      {"1361 -> 1300 ohm arrives from above", 1360.747f, 1300.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    ColdResistanceGlide glide(48000.0);
    glide.set_target(c.from);
    glide.jump();
    EXPECT_EQ(glide.step(), c.from);
    glide.set_target(c.to);
    for (int n = 0; n < 2400; ++n) glide.step();  // 50 ms
    const double distance = std::fabs(double(c.to) - double(c.from));
    // 2400 float steps: rounding of half an ulp of the value each, at most.
    EXPECT_NEAR(std::fabs(c.to - glide.value()), distance * std::exp(-1.0), 2400 * 0.5 * 1.2e-4);
    int steps = 2400;
    while (glide.value() != glide.target() && steps < 480000) {
      glide.step();
      ++steps;
    }
    // Within 1e-3 ohm after ln(distance / 1e-3) time constants of 2400
    // samples; the last increments are only a few float ulps, whose rounding
    // may stretch that by a quarter of a time constant.
    const double snap_steps = (std::log(distance / 1e-3) + 0.25) * 2400.0;
    EXPECT_LE(steps, snap_steps);
    if (c.snaps_at_1e3) {
      EXPECT_GE(steps, (std::log(distance / 1e-3) - 0.25) * 2400.0) << "no early snap";
    }
    EXPECT_EQ(glide.value(), c.to);
  }
  ColdResistanceGlide glide(48000.0);
  glide.set_target(50.0f);
  glide.jump();
  EXPECT_EQ(glide.value(), 50.0f) << "a jump takes the target at once";
}

TEST(CapsuleContactDeathTest, IndexOutsideTheTableAborts) {
  EXPECT_DEATH((void)capsule_contact_params(capsule_count, fill, angle, 1.0f), "capsule index out of range");
}

}  // namespace
}  // namespace fusko::devices
