#include "devices/chamber.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "devices/capsule_contact.hpp"
#include "devices/capsules.hpp"
#include "devices/supplies.hpp"

namespace fusko::devices {
namespace {

constexpr double rate = 48000.0;

ContactParams with_r0(float r0, float exponent_scale = 0.0f) {
  ContactParams p;
  p.cold_resistance = r0;
  p.exponent_scale = exponent_scale;
  return p;
}

CarbonContact make_contact(const ContactParams& p) {
  CarbonContact c(rate);
  c.configure(p);
  c.clear_state();
  return c;
}

// Conduction factor q written out in double, independently of the model.
double q_double(double u) {
  u = std::max(std::fabs(u), 1e-6);
  return 1.0 / (6.65 - 5.65 * std::atan(u / 7.12) * (7.12 / u));
}

// The resistance a contact heated by the power v^2/r settles to, in double.
double hot_map(double r0, double v, double r) {
  return r0 * q_double(v) * std::pow(0.94 * v * v / std::max(r, 1.0) + 1.0, -0.43);
}

// Hot resistance at a constant contact voltage, solved in double.
double hot_resistance(double r0, double v) {
  double r = r0;
  for (int i = 0; i < 500; ++i) r = hot_map(r0, v, r);
  return r;
}

TEST(CarbonContact, ComesToRestAtItsColdResistance) {
  struct Case {
    const char* fact;
    float start_voltage;  // DC start, V
    float drive;          // amplitude of a 100 Hz drive before the rest
  };
  const Case cases[] = {
      {"a contact heated by 4.4 V cools back to R0", 4.4f, 0.0f},
      {"a contact packed by a loud drive at 2 V relaxes back to R0", 2.0f, 0.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    CarbonContact contact = make_contact(with_r0(111.0f, 1.0f));
    contact.init_at_dc(c.start_voltage);
    for (int n = 0; n < 48000; ++n) {
      const double x = c.drive * std::sin(2.0 * std::numbers::pi * 100.0 * n / rate);
      contact.step(static_cast<float>(x), c.start_voltage);
    }
    ASSERT_LT(contact.resistance(), 0.99f * 111.0f) << "the start must be away from rest";
    for (int n = 0; n < 20 * 48000; ++n) contact.step(0.0f, 0.0f);
    // The 1.4 s conduction smoother works in float: once 1 - conduction_slow
    // falls below half an ulp / heat_coef = 2^-25 / 1.488e-5 = 2.0e-3 it stops
    // moving, so rest is reached within 0.2 %; heat has decayed by e^-14.
    EXPECT_NEAR(contact.resistance(), 111.0f, 0.0025 * 111.0);
    EXPECT_LT(contact.heat(), 1e-6f);
    EXPECT_NEAR(contact.conduction_fast(), 1.0f, 1e-5f);
    EXPECT_NEAR(contact.conduction_slow(), 1.0f, 2.1e-3f);
  }
}

TEST(CarbonContact, DcStartIsTheHotSteadyStateOfTheStep) {
  struct Case {
    const char* fact;
    float r0;
    float volts;
  };
  const Case cases[] = {
      {"111 ohm at the 5.1 V supply's 0.79 V barely heats", 111.0f, 0.785f},
      {"111 ohm at the 60 V supply's 4.35 V heats noticeably", 111.0f, 4.35f},
      {"418 ohm inset at 10 V", 418.2139f, 10.0f},
      {"1361 ohm capsule at 2.8 V", 1360.747f, 2.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    CarbonContact contact = make_contact(with_r0(c.r0));
    contact.init_at_dc(c.volts);
    const double expected = hot_resistance(c.r0, c.volts);
    // 50 float iterations of a contraction: converged to float rounding.
    EXPECT_NEAR(contact.resistance(), expected, 1e-5 * expected);
    EXPECT_LT(contact.resistance(), c.r0) << "heat and voltage both lower the resistance";
    EXPECT_FLOAT_EQ(contact.last_voltage(), c.volts);
    // Stepping on with no drive at the same voltage stays there: the DC start
    // is the step's own fixed point. Float rounding of the smoothers drifts
    // by well under 1e-4 over a second.
    for (int n = 0; n < 48000; ++n) contact.step(0.0f, c.volts);
    EXPECT_NEAR(contact.resistance(), expected, 1e-4 * expected);
  }
}

TEST(CarbonContact, DcEstimateSolvesTheSupplyDivider) {
  struct Case {
    const char* fact;
    float r0;
    std::size_t supply;
  };
  const Case cases[] = {
      {"T1 on 5.1 V / 610 ohm sits a little below 0.79 V", 111.0f, 0},
      {"T1 on 60 V / 1420 ohm sits near 4.4 V", 111.0f, 4},
      {"No. 16 on 20.5 V / 513 ohm", 418.2139f, 1},
      {"MM-2 on 60 V is held at the 10 V cap", 1360.747f, 4},
      {"MM-2 on 12 V / 186 ohm", 1360.747f, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const Thevenin t = supply_thevenin(c.supply);
    const CarbonContact contact = make_contact(with_r0(c.r0));
    // The same divider solved in double: V = min(Vs R/(Rt+R), 10) with R the
    // hot resistance at V.
    double r = c.r0;
    for (int i = 0; i < 2000; ++i) {
      const double v = std::min(t.voltage_across(r), 10.0);
      r += 0.5 * (hot_map(c.r0, v, r) - r);
    }
    const double expected = std::min(t.voltage_across(r), 10.0);
    // 60 float iterations halve the error each time: float rounding remains.
    EXPECT_NEAR(contact.estimate_dc_voltage(t), expected, 2e-5 * expected);
    EXPECT_EQ(contact.resistance(), c.r0) << "the estimate leaves the state alone";
  }
}


// Drive of a triangle of amplitude a and quarter period q samples, starting at
// 0 and rising; exactly 0 at n = 0, 2q, 4q, ...
float triangle(float a, int q, int n) {
  const int p = n % (4 * q);
  const double t = p < q ? double(p) / q : p < 3 * q ? double(2 * q - p) / q : double(p - 4 * q) / q;
  return static_cast<float>(a * t);
}

float cell_width(std::size_t i) { return (static_cast<float>(i) + 0.5f) * 0.0625f; }

TEST(CarbonContact, PlayCellsGiveHysteresisUnderASlowTriangle) {
  constexpr float amplitude = 0.25f;  // swing of 0.5, well beyond 2/32
  constexpr int quarter = 6000;       // 0.125 s: a 2 Hz triangle
  CarbonContact contact = make_contact(with_r0(111.0f, 1.0f));
  float falling_r = 0.0f;
  std::array<float, CarbonContact::play_count> falling{};
  int n = 0;
  for (; n <= 6 * quarter; ++n) contact.step(triangle(amplitude, quarter, n), 0.0f);
  falling_r = contact.resistance();
  for (std::size_t i = 0; i < falling.size(); ++i) falling[i] = contact.play(i);
  for (; n <= 8 * quarter; ++n) contact.step(triangle(amplitude, quarter, n), 0.0f);
  const float rising_r = contact.resistance();

  // Each held cell has decayed for one quarter period since the turning
  // point; 6000 float multiplications add at most 6000 * 2^-24 = 3.6e-4.
  const double hold = std::pow(static_cast<double>(contact.play_decay()), quarter);
  for (std::size_t i = 0; i < CarbonContact::play_count; ++i) {
    SCOPED_TRACE(i);
    const float w = cell_width(i);
    if (w < amplitude / 2) {
      // Narrow cells follow the drive at their half-width on either side.
      EXPECT_EQ(falling[i], w);
      EXPECT_EQ(contact.play(i), -w);
    } else if (w < amplitude) {
      // Wider cells still hold the turning point when the drive crosses 0.
      EXPECT_NEAR(falling[i], (amplitude - w) * hold, 4e-4 * (amplitude - w));
      EXPECT_NEAR(contact.play(i), -(amplitude - w) * hold, 4e-4 * (amplitude - w));
    } else {
      // Cells wider than the swing never move.
      EXPECT_EQ(falling[i], 0.0f);
      EXPECT_EQ(contact.play(i), 0.0f);
    }
  }
  // Same drive (0), same level, opposite history: the packing memory leaves
  // the contact more open after the compression minimum. With the cells'
  // mean at about -/+0.24/16 and packing gain 0.85 the loop is ~1 % wide.
  EXPECT_GT(rising_r, 1.005f * falling_r);
}

TEST(CarbonContact, SwingInsideTheNarrowestPlayMovesNoCell) {
  // A swing of +/-0.02 is inside the smallest half-width 1/32: no hysteresis.
  CarbonContact contact = make_contact(with_r0(111.0f, 1.0f));
  constexpr int quarter = 6000;
  int n = 0;
  for (; n <= 6 * quarter; ++n) contact.step(triangle(0.02f, quarter, n), 0.0f);
  const float falling_r = contact.resistance();
  for (; n <= 8 * quarter; ++n) contact.step(triangle(0.02f, quarter, n), 0.0f);
  for (std::size_t i = 0; i < CarbonContact::play_count; ++i) EXPECT_EQ(contact.play(i), 0.0f);
  // Level smoothing differs between the crossings only by float rounding.
  EXPECT_NEAR(contact.resistance(), falling_r, 1e-5f * falling_r);
}

TEST(CarbonContact, PackingMemoryDecaysWithItsTimeConstant) {
  constexpr float amplitude = 0.25f;
  constexpr int quarter = 6000;
  CarbonContact contact = make_contact(with_r0(111.0f, 1.0f));
  for (int n = 0; n <= 6 * quarter; ++n) contact.step(triangle(amplitude, quarter, n), 0.0f);
  std::array<float, CarbonContact::play_count> stored{};
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = contact.play(i);
  for (int n = 0; n < 67200; ++n) contact.step(0.0f, 0.0f);  // 1.4 s
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(stored[i], 0.0f);
    // Float play_decay puts 1 - d within 2^-25 / 1.488e-5 = 0.2 % of exact;
    // 67200 float multiplications add at most 0.4 %.
    EXPECT_NEAR(contact.play(i) / stored[i], std::exp(-1.0), 0.006 * std::exp(-1.0));
  }
}

TEST(CarbonContact, HeldDrivesMeetPackingFloorBoundsAndLimit) {
  struct Case {
    const char* fact;
    ContactParams params;
    float drive;        // held for one second
    double resistance;  // expected, ohm
  };
  auto limited = [](float limit) {
    ContactParams p = with_r0(111.0f);
    p.compression_limit = limit;
    return p;
  };
  const Case cases[] = {
      {"y stops at -0.95: R0 * 20^0.43 with the constant exponent", with_r0(111.0f), -1000.0f,
       111.0 * std::pow(20.0, 0.43)},
      {"the default curve at a loud level reaches 0.47 at the floor", with_r0(111.0f, 1.0f), -50.0f,
       111.0 * std::pow(20.0, 0.47)},
      {"the No. 13C table ends at 0.60 at a loud level",
       capsule_contact_params(index_of(Capsule::no13c), 2.0f, 0.0f, 1.0f), -1000.0f,
       418.2138977050781 * std::pow(20.0, 0.60)},
      // A held drive X = 0.5 holds the 8 cells narrower than X at X - w (sum 2)
      // and has k = sqrt(2) * 0.5: y = X + 0.85 (2/16 - 0.5 k X).
      {"a held drive of 0.5 is packed by half of the play cells", with_r0(111.0f), 0.5f,
       111.0 * std::pow(1.5 + 0.85 * (2.0 / 16 - 0.5 * std::sqrt(0.5) * 0.5), -0.43)},
      {"a held drive of -0.5 is packed the other way", with_r0(111.0f), -0.5f,
       111.0 * std::pow(0.5 - 0.85 * (2.0 / 16 - 0.5 * std::sqrt(0.5) * 0.5), -0.43)},
      {"a strong compression stops at 5 ohm", with_r0(111.0f), 1e4f, 5.0},
      {"a 4 kohm contact opened to the floor stops at 5000 ohm", with_r0(4000.0f), -1000.0f, 5000.0},
      {"a 1 Mohm contact at rest stops at 5000 ohm", with_r0(1e6f), 0.0f, 5000.0},
      {"the soft limit 0.5 caps the compression at 0.5", limited(0.5f), 1e4f, 111.0 * std::pow(1.5, -0.43)},
      {"the soft limit 0.5 caps the opening at -0.5", limited(0.5f), -1e4f, 111.0 * std::pow(0.5, -0.43)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    CarbonContact contact = make_contact(c.params);
    for (int n = 0; n < 48000; ++n) contact.step(c.drive, 0.0f);
    // With no voltage there is no heat and both conduction factors are 1 up
    // to float rounding of q near 0 V: a few float ulps.
    EXPECT_NEAR(contact.resistance(), c.resistance, 1e-5 * c.resistance);
  }
}

TEST(CarbonContact, VoltageFactorSettlesWithItsFastAndSlowTimeConstants) {
  // At a constant 10 V the factor f = sqrt(q(10)) is approached with 1.4 ms
  // and 1.4 s from the cold value 1.
  CarbonContact contact = make_contact(with_r0(111.0f));
  const double f = std::sqrt(q_double(10.0));
  for (int n = 0; n < 67; ++n) contact.step(0.0f, 10.0f);
  // The smoothers are exact geometric sequences up to float rounding.
  EXPECT_NEAR(contact.conduction_fast(), f + (1 - f) * std::exp(-67 / (0.0014 * rate)), 1e-5);
  for (int n = 67; n < 67200; ++n) contact.step(0.0f, 10.0f);
  // Settled, up to its float dead band: half an ulp / fast_coef = 2e-6.
  EXPECT_NEAR(contact.conduction_fast(), f, 3e-6);
  // 67200 float steps round by at most half an ulp (3e-8) each: 2e-3.
  EXPECT_NEAR(contact.conduction_slow(), f + (1 - f) * std::exp(-1.0), 2e-3);
}

TEST(CarbonContact, AgingRaisesResistanceWithTheDriveEnvelope) {
  struct Case {
    const char* fact;
    float drive;
    double ratio;  // 1 + 0.02 e^1.6 / (e^1.1 + 1), e = drive / 0.1
  };
  const Case cases[] = {
      {"at the normalising level 0.1 aging adds 1 %", 0.1f, 1.01},
      {"at 0.4 aging adds 0.02 * 4^1.6 / (4^1.1 + 1)", 0.4f,
       1.0 + 0.02 * std::pow(4.0, 1.6) / (std::pow(4.0, 1.1) + 1.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    ContactParams aged = with_r0(111.0f);
    aged.aging = 1.0f;
    CarbonContact with = make_contact(aged);
    CarbonContact without = make_contact(with_r0(111.0f));
    for (int n = 0; n < 9600; ++n) {  // 0.2 s: the 0.7 ms envelope has settled
      // No voltage, so no heat: the higher aged resistance cannot feed back.
      with.step(c.drive, 0.0f);
      without.step(c.drive, 0.0f);
    }
    EXPECT_NEAR(with.envelope(), c.drive, 1e-6f);
    EXPECT_EQ(without.envelope(), 0.0f) << "the envelope only runs with aging on";
    // Everything else is identical; float rounding of the ratio only.
    EXPECT_NEAR(with.resistance() / without.resistance(), c.ratio, 2e-6);
  }
}

// The stage needs a usable resistor whatever reaches the contact: a NaN
// anywhere in the step gives the 5 ohm floor, an overflow the 5 kohm ceiling
// or the floor, never a non-finite value.
TEST(CarbonContact, NonFiniteInputsStillLeaveAUsableResistance) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* fact;
    float drive;
    float volts;
    bool floor;  // exactly the floor (a NaN passed through the whole step)
  };
  const Case cases[] = {
      {"a NaN drive gives the floor", nan, 2.0f, true},
      {"a NaN contact voltage gives the floor", 0.1f, nan, true},
      {"an infinite drive stays in range", inf, 2.0f, false},
      {"a negative infinite drive stays in range", -inf, 2.0f, false},
      {"a drive of 1e30 stays in range", 1e30f, 2.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    CarbonContact contact = make_contact(with_r0(111.0f, 1.0f));
    for (int n = 0; n < 4; ++n) {
      contact.step(c.drive, c.volts);
      const float r = contact.resistance();
      ASSERT_TRUE(std::isfinite(r));
      EXPECT_GE(r, CarbonContact::min_resistance);
      EXPECT_LE(r, CarbonContact::max_resistance);
      if (c.floor) {
        EXPECT_EQ(r, CarbonContact::min_resistance);
      }
    }
  }
}

TEST(CarbonContact, ContactVoltageIsCappedAtTenVolts) {
  struct Case {
    const char* fact;
    float volts;
    bool same_as_ten;
  };
  const Case cases[] = {
      {"10.5 V acts as 10 V", 10.5f, true},
      {"1000 V acts as 10 V", 1000.0f, true},
      {"-10 V acts as 10 V: only the magnitude counts", -10.0f, true},
      {"-250 V acts as 10 V", -250.0f, true},
      {"9.9 V is below the cap and heats less", 9.9f, false},
  };
  CarbonContact reference = make_contact(with_r0(111.0f, 1.0f));
  for (int n = 0; n < 4800; ++n) reference.step(triangle(0.3f, 500, n), 10.0f);
  CarbonContact dc_reference = make_contact(with_r0(111.0f, 1.0f));
  dc_reference.init_at_dc(10.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    CarbonContact contact = make_contact(with_r0(111.0f, 1.0f));
    for (int n = 0; n < 4800; ++n) contact.step(triangle(0.3f, 500, n), c.volts);
    CarbonContact dc = make_contact(with_r0(111.0f, 1.0f));
    dc.init_at_dc(c.volts);
    if (c.same_as_ten) {
      EXPECT_EQ(contact.resistance(), reference.resistance());
      EXPECT_EQ(contact.heat(), reference.heat());
      EXPECT_EQ(contact.conduction_slow(), reference.conduction_slow());
      EXPECT_EQ(contact.last_voltage(), 10.0f);
      EXPECT_EQ(dc.resistance(), dc_reference.resistance());
      EXPECT_EQ(dc.heat(), dc_reference.heat());
    } else {
      EXPECT_LT(contact.heat(), reference.heat());
      EXPECT_GT(dc.resistance(), dc_reference.resistance());
    }
  }
}

TEST(CarbonContact, ExponentFollowsTheCurveOrTheTable) {
  struct Case {
    const char* fact;
    ContactParams params;
    float level;
    float exponent;
  };
  const ContactParams no13c = capsule_contact_params(index_of(Capsule::no13c), 2.0f, 0.0f, 1.0f);
  const Case cases[] = {
      {"No. 13C below its first level gives 0.155", no13c, 0.001f, 0.155f},
      {"No. 13C at its first level gives 0.155", no13c, 0.0122f, 0.155f},
      {"No. 13C halfway along its first segment", no13c, 0.0254f, 0.2075f},
      {"No. 13C at its last level gives 0.60", no13c, 1.22f, 0.60f},
      {"No. 13C above its last level gives 0.60", no13c, 5.0f, 0.60f},
      {"default curve at rest gives 0.10", with_r0(111.0f, 1.0f), 0.0f, 0.10f},
      {"default curve at a = 2 gives 0.25", with_r0(111.0f, 1.0f), 0.04f, 0.25f},
      {"default curve at a = 5 is a third of the way from 0.33 to 0.40", with_r0(111.0f, 1.0f), 0.1f,
       0.33f + 0.07f / 3.0f},
      {"default curve above a = 20 gives 0.47", with_r0(111.0f, 1.0f), 1.0f, 0.47f},
      {"exponent scale 0 gives 0.43 at rest", with_r0(111.0f, 0.0f), 0.0f, 0.43f},
      {"exponent scale 0 gives 0.43 when loud", with_r0(111.0f, 0.0f), 1.0f, 0.43f},
      {"exponent scale 0.5 goes half way from 0.43 to the curve", with_r0(111.0f, 0.5f), 0.0f, 0.265f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    CarbonContact contact = make_contact(c.params);
    // Linear interpolation in float: a few ulps of 0.5.
    EXPECT_NEAR(contact.exponent(c.level), c.exponent, 2e-7f);
  }
}

TEST(CarbonContact, SetRateClearsTheStateAndRetimes) {
  CarbonContact contact = make_contact(with_r0(111.0f, 1.0f));
  for (int n = 0; n < 4800; ++n) contact.step(triangle(0.5f, 300, n), 4.0f);
  contact.set_rate(96000.0);
  EXPECT_EQ(contact.resistance(), 111.0f);
  EXPECT_EQ(contact.heat(), 0.0f);
  EXPECT_EQ(contact.level_ms(), 0.0f);
  EXPECT_EQ(contact.last_voltage(), 0.0f);
  EXPECT_EQ(contact.conduction_slow(), 1.0f);
  EXPECT_EQ(contact.conduction_fast(), 1.0f);
  for (std::size_t i = 0; i < CarbonContact::play_count; ++i) EXPECT_EQ(contact.play(i), 0.0f);
  EXPECT_FLOAT_EQ(contact.play_decay(), static_cast<float>(std::exp(-1.0 / (1.4 * 96000.0))));
}

}  // namespace
}  // namespace fusko::devices
