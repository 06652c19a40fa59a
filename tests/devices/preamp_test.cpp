#include "devices/preamp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "devices/capsules.hpp"
#include "devices/supplies.hpp"

namespace fusko::devices {
namespace {

constexpr double base_rate = 48000.0;
constexpr double stage_rate = 96000.0;  // 2x, as the chain runs by default
constexpr std::size_t v60 = 4;          // "60 V / 40 mA", the default feed

PreampSettings settings_for(Capsule capsule, std::size_t supply = v60, double trim = 0.5) {
  PreampSettings s;
  s.capsule = static_cast<std::uint8_t>(index_of(capsule));
  s.supply = static_cast<std::uint8_t>(supply);
  s.trim = trim;
  return s;
}

Preamp preamp_at(const PreampSettings& s, double rate = stage_rate) {
  Preamp p(base_rate, s);
  p.set_rate(rate);
  return p;
}

float tone(std::size_t n, double rate, float amplitude) {
  return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / rate));
}

// Runs a 1 kHz tone for `seconds` and returns the outputs.
std::vector<float> run_tone(Preamp& p, double seconds, float amplitude) {
  const double rate = p.rate();
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t n = 0; n < out.size(); ++n) out[n] = p.process(tone(n, rate, amplitude));
  return out;
}

// Amplitude of the 1 kHz component over the second half of a run.
double amplitude_at_1k(const std::vector<float>& y, double rate) {
  double s = 0.0, c = 0.0;
  const std::size_t from = y.size() / 2;
  for (std::size_t n = from; n < y.size(); ++n) {
    const double ph = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / rate;
    s += y[n] * std::sin(ph);
    c += y[n] * std::cos(ph);
  }
  return 2.0 * std::hypot(s, c) / static_cast<double>(y.size() - from);
}

bool same_contact_state(const CarbonContact& a, const CarbonContact& b) {
  for (std::size_t i = 0; i < CarbonContact::play_count; ++i)
    if (a.play(i) != b.play(i)) return false;
  return a.heat() == b.heat() && a.level_ms() == b.level_ms() && a.resistance() == b.resistance() &&
         a.conduction_slow() == b.conduction_slow() && a.conduction_fast() == b.conduction_fast();
}

bool all_play_cells_zero(const CarbonContact& c) {
  for (std::size_t i = 0; i < CarbonContact::play_count; ++i)
    if (c.play(i) != 0.0f) return false;
  return true;
}

TEST(Preamp, ZeroInputSettlesToZeroOutput) {
  struct Case {
    const char* fact;
    Capsule capsule;
    std::size_t supply;
    double rate;
  };
  const Case cases[] = {
      {"T1 on 60 V at 48 kHz", Capsule::t1, v60, 48000.0},
      {"387 push-pull on 5.1 V at 96 kHz", Capsule::n387, 0, 96000.0},
      {"MM-2 on 12 V at 192 kHz", Capsule::mm2, 6, 192000.0},
      {"F1 (aging, soft limit) on 20.5 V at 88.2 kHz", Capsule::f1, 1, 88200.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Preamp p = preamp_at(settings_for(c.capsule, c.supply), c.rate);
    // Reset starts the contacts and the stage at their joint DC point and the
    // DC blocker at the collector's DC, so the output stays at 0 from the first
    // sample on; float rounding of the collector voltage may leave a few ulps of it.
    const double bound = 4.0 * std::numeric_limits<float>::epsilon() * p.stage().node(4) * p.output_gain();
    float worst = 0.0f;
    for (std::size_t n = 0; n < static_cast<std::size_t>(c.rate); ++n) worst = std::max(worst, std::fabs(p.process(0.0f)));
    EXPECT_LE(worst, bound);
    EXPECT_EQ(p.stage().failures(), 0u);
  }
}

TEST(Preamp, EveryCapsuleOnEverySupplySettlesAndPassesATone) {
  for (std::size_t capsule = 0; capsule < capsule_count; ++capsule) {
    for (std::size_t supply = 0; supply < supply_count; ++supply) {
      SCOPED_TRACE(std::string(capsule_names[capsule]) + " on " + std::string(supply_short_label(supply)));
      PreampSettings s;
      s.capsule = static_cast<std::uint8_t>(capsule);
      s.supply = static_cast<std::uint8_t>(supply);
      Preamp p = preamp_at(s);
      EXPECT_EQ(p.stage().last_settle_steps(), StageCircuit::settle_limit) << "every 5 ms settle step accepted";
      // A -20 dBFS tone, 100 ms.
      const std::vector<float> y = run_tone(p, 0.1, 0.1f);
      EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
      EXPECT_EQ(p.stage().failures(), 0u);
      const double a = amplitude_at_1k(y, p.rate());
      // A dead or stuck stage gives 0 or rounding-level output (1e-7, see the
      // zero-input test); the quietest pair (MM-2 on 5.1 V) gives several 1e-4.
      EXPECT_GT(a, 1e-4);
      // And the tone is what comes out: its 1 kHz component carries most of the power.
      double power = 0.0;
      for (std::size_t n = y.size() / 2; n < y.size(); ++n) power += static_cast<double>(y[n]) * y[n];
      power /= static_cast<double>(y.size() - y.size() / 2);
      EXPECT_GT(0.5 * a * a, 0.5 * power);
    }
  }
}

TEST(Preamp, TrimChangesGlideWithoutAReset) {
  Preamp p = preamp_at(settings_for(Capsule::fe56001, v60, 0.5));
  run_tone(p, 0.05, 0.3f);  // leaves packing memory and heat in the contact
  const Preamp untouched = p;

  p.set_settings(settings_for(Capsule::fe56001, v60, 0.3));
  // Nothing restarted: contact, stage and glide are where they were.
  EXPECT_TRUE(same_contact_state(p.contact_a(), untouched.contact_a()));
  EXPECT_FALSE(all_play_cells_zero(p.contact_a()));
  EXPECT_EQ(std::vector<double>(p.stage().x().begin(), p.stage().x().end()),
            std::vector<double>(untouched.stage().x().begin(), untouched.stage().x().end()));
  EXPECT_EQ(p.trim(), 0.5);
  EXPECT_EQ(p.trim_target(), 0.3);

  // 30 ms time constant, in double precision.
  const double c30 = -std::expm1(-1.0 / (0.03 * stage_rate));
  EXPECT_NEAR(p.trim_coefficient(), c30, 1e-12 * c30);  // 1 - exp(...) loses ~4 of 16 digits here
  // It arrives exactly when it comes within 1e-4: after n steps the distance is 0.2 (1 - c30)^n.
  const auto arrival = static_cast<std::size_t>(std::ceil(std::log(1e-4 / 0.2) / std::log1p(-c30)));
  double expected = 0.5;
  for (std::size_t n = 1; n < arrival; ++n) {
    p.process(0.0f);
    expected += (0.3 - expected) * p.trim_coefficient();
    ASSERT_EQ(p.trim(), expected) << "sample " << n;
    ASSERT_EQ(p.stage().trim(), expected) << "the stage's collector load follows the glide";
  }
  p.process(0.0f);
  EXPECT_EQ(p.trim(), 0.3);
  EXPECT_EQ(p.stage().failures(), 0u);

  // The collector ends at the operating point of the new load. Trim 0.3 moves
  // it by about 0.9 V; 1e-4 V is left for the contact's heat, still settling
  // on its 1.4 s time constant after the tone and reaching the base through
  // the coupling capacitor.
  for (int n = 0; n < 96000; ++n) p.process(0.0f);
  const Preamp fresh = preamp_at(settings_for(Capsule::fe56001, v60, 0.3));
  EXPECT_GT(std::fabs(fresh.stage().node(4) - untouched.stage().node(4)), 0.5);
  EXPECT_NEAR(p.stage().node(4), fresh.stage().node(4), 1e-4);
}

TEST(Preamp, OnlyCapsuleSupplyAndReservedChangesReset) {
  struct Case {
    const char* fact;
    void (*change)(PreampSettings&);
    bool resets;
  };
  const Case cases[] = {
      {"a capsule change resets", [](PreampSettings& s) { s.capsule = index_of(Capsule::rla204); }, true},
      {"a supply change resets", [](PreampSettings& s) { s.supply = 1; }, true},
      {"a reserved byte resets", [](PreampSettings& s) { s.reserved1 = 1; }, true},
      {"a trim change glides", [](PreampSettings& s) { s.trim = 0.1; }, false},
      {"a granule fill change glides the cold resistance", [](PreampSettings& s) { s.granule_fill = 4.0f; }, false},
      {"a stage supply change is taken as it is", [](PreampSettings& s) { s.stage_supply = 12.0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    PreampSettings s = settings_for(Capsule::f1, v60);
    Preamp p = preamp_at(s);
    run_tone(p, 0.05, 0.3f);
    ASSERT_FALSE(all_play_cells_zero(p.contact_a()));
    const Preamp before = p;
    c.change(s);
    p.set_settings(s);
    EXPECT_EQ(p.settings(), s);
    // A reset starts the contact at DC (no packing memory) and settles the stage.
    EXPECT_EQ(all_play_cells_zero(p.contact_a()), c.resets);
    EXPECT_EQ(same_contact_state(p.contact_a(), before.contact_a()), !c.resets);
    EXPECT_EQ(p.stage().x()[3] == before.stage().x()[3], !c.resets);
  }
}

TEST(Preamp, AGranuleFillChangeGlidesTheColdResistance) {
  PreampSettings s = settings_for(Capsule::f1, v60);
  Preamp p = preamp_at(s);
  const float r0 = p.contact_a().cold_resistance();
  s.granule_fill = 4.0f;
  p.set_settings(s);
  const float target = p.cold_resistance_glide().target();
  EXPECT_GT(target, r0 * 1.05f) << "more fill, higher nominal resistance (72 against 63 ohm)";
  EXPECT_EQ(p.contact_a().cold_resistance(), r0);
  p.process(0.0f);
  const float first = p.contact_a().cold_resistance();
  EXPECT_GT(first, r0);
  EXPECT_LT(first, target);
  // 50 ms time constant: after 1 s (20 time constants) it has arrived.
  for (int n = 0; n < 96000; ++n) p.process(0.0f);
  EXPECT_EQ(p.contact_a().cold_resistance(), target);
}

TEST(Preamp, SwitchingToAndFromPushPullResetsAndChangesTheBranch) {
  Preamp p = preamp_at(settings_for(Capsule::t1, v60));
  const Thevenin supply = supply_thevenin(v60);
  run_tone(p, 0.05, 0.3f);
  ASSERT_EQ(p.last_drive().form, StageDrive::Form::contact);

  p.set_settings(settings_for(Capsule::n387, v60));
  ASSERT_TRUE(p.push_pull());
  EXPECT_TRUE(all_play_cells_zero(p.contact_a()));
  EXPECT_TRUE(all_play_cells_zero(p.contact_b()));
  // Half B: 3 % more cold resistance than half A.
  EXPECT_FLOAT_EQ(p.contact_b().cold_resistance(), 1.03f * p.contact_a().cold_resistance());
  // The halves sit at their own DC voltages on the supply's Thevenin pair.
  EXPECT_DOUBLE_EQ(p.dc_voltage_a(), supply.voltage_across(p.contact_a().resistance()));
  EXPECT_DOUBLE_EQ(p.dc_voltage_b(), supply.voltage_across(p.contact_b().resistance()));
  // The stage settled with the source form at rest: the series resistor is out,
  // so the supply node carries no load, and the capsule node rests at 0 V.
  EXPECT_EQ(p.last_drive(),
            StageDrive::source(0.0, static_cast<double>(p.contact_a().resistance()) + p.contact_b().resistance()));
  // Vs behind 50 ohm into nothing but gmin (1e-9 S).
  EXPECT_NEAR(p.stage().node(1), supply.vs / (1.0 + 50.0 * 1e-9), 1e-9);
  EXPECT_NEAR(p.stage().node(2), 0.0, 1e-9);
  // Driven, the source carries the halves' difference.
  run_tone(p, 0.01, 0.3f);
  EXPECT_EQ(p.last_drive().form, StageDrive::Form::source);
  EXPECT_NE(p.last_drive().voltage, 0.0);

  p.set_settings(settings_for(Capsule::t1, v60));
  ASSERT_FALSE(p.push_pull());
  EXPECT_TRUE(all_play_cells_zero(p.contact_a()));
  const double rc = p.contact_a().resistance();
  EXPECT_EQ(p.last_drive(), StageDrive::contact(rc));
  // Back on the supply divider: Vs through Rt into the contact. 1e-6 relative
  // covers gmin against the ~100 ohm node (1e-7) and the settle.
  EXPECT_NEAR(p.stage().node(2), supply.voltage_across(rc), 1e-6 * supply.vs);
  EXPECT_NEAR(p.stage().node(1), supply.vs * (supply_series_resistance(v60) + rc) / (supply.rt + rc),
              1e-6 * supply.vs);
  run_tone(p, 0.01, 0.3f);
  EXPECT_EQ(p.last_drive().form, StageDrive::Form::contact);
}

TEST(Preamp, OutputGainIsTheInverseLoadVoltageWithAFloorOfOneVolt) {
  struct Case {
    const char* fact;
    double trim, vb;
    bool at_floor;
  };
  const Case cases[] = {
      {"trim 0.5: 2.35 kohm drops several volts", 0.5, 13.0, false},
      {"trim 0.1: 470 ohm still drops more than 1 V", 0.1, 13.0, false},
      {"trim 0.02: the 100 ohm floor drops under 1 V", 0.02, 13.0, true},
      {"a 2 V rail leaves the collector within 1 V of it", 0.5, 2.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    PreampSettings s = settings_for(Capsule::t1, v60, c.trim);
    s.stage_supply = c.vb;
    const Preamp p = preamp_at(s);
    const double drop = p.stage().node(5) - p.stage().node(4);
    EXPECT_EQ(drop < 1.0, c.at_floor);
    EXPECT_FLOAT_EQ(p.output_gain(), c.at_floor ? 1.0f : static_cast<float>(1.0 / drop));
  }
}

TEST(Preamp, ARateChangeRebuildsForTheNewRateAndKeepsTheSound) {
  const PreampSettings s = settings_for(Capsule::no16, v60);
  Preamp p(base_rate, s);
  // Until the owner sets the rate, everything runs at four times the base rate.
  EXPECT_EQ(p.rate(), 4.0 * base_rate);
  EXPECT_EQ(p.stage().dt(), 1.0 / (4.0 * base_rate));

  const double rates[] = {44100.0, 96000.0, 192000.0};
  double level[3] = {};
  for (int i = 0; i < 3; ++i) {
    const double r = rates[i];
    SCOPED_TRACE(r);
    p.set_rate(r);
    EXPECT_EQ(p.rate(), r);
    EXPECT_EQ(p.stage().dt(), 1.0 / r);
    EXPECT_EQ(p.front_end().rate(), r);
    EXPECT_EQ(p.contact_a().rate(), static_cast<float>(r));
    EXPECT_FLOAT_EQ(p.dc_coefficient(), static_cast<float>(1.0 - 2.0 * std::numbers::pi * 10.0 / r));
    EXPECT_EQ(p.stage().last_settle_steps(), StageCircuit::settle_limit);
    level[i] = amplitude_at_1k(run_tone(p, 0.2, 0.1f), r);
  }
  // The capsule filter is normalised at 1 kHz at every rate, so what differs is
  // the stage's backward-Euler error, first order in the time step: it about
  // halves with each doubling of the rate, a few hundredths of a dB at 44.1 kHz.
  const double err_44 = std::fabs(20.0 * std::log10(level[0] / level[2]));
  const double err_96 = std::fabs(20.0 * std::log10(level[1] / level[2]));
  EXPECT_LT(err_44, 0.1);
  EXPECT_LT(err_96, err_44);
}

TEST(Preamp, AFailingStageKeepsItsLastStateAndResettlesAfterSixteen) {
  PreampSettings s = settings_for(Capsule::t1, v60);
  Preamp p = preamp_at(s);
  run_tone(p, 0.01, 0.3f);
  const double collector = p.stage().node(4);
  // A 1 GV rail no step can reach; only the stage supply changes, so no reset.
  s.stage_supply = 1e9;
  p.set_settings(s);
  float y = p.process(0.0f);
  for (std::uint32_t n = 2; n <= StageCircuit::failure_run_limit; ++n) {
    // The collector stays where it was, so the DC blocker's input does not
    // move and its output decays by its pole (to float rounding: the state is
    // scaled by the output gain after the pole, so products round differently).
    const float next = p.process(0.0f);
    EXPECT_FLOAT_EQ(next, p.dc_coefficient() * y);
    y = next;
  }
  EXPECT_EQ(p.stage().node(4), collector);
  EXPECT_EQ(p.stage().failures(), StageCircuit::failure_run_limit);
  p.process(0.0f);
  EXPECT_EQ(p.stage().consecutive(), 0u);
  // The re-settle could not step either: the stage restarts from 0 V.
  EXPECT_EQ(p.stage().node(4), 0.0);

  // Back on 13 V the stage charges up again from there and works.
  s.stage_supply = 13.0;
  p.set_settings(s);
  for (int n = 0; n < 96000; ++n) p.process(0.0f);
  EXPECT_EQ(p.stage().consecutive(), 0u);
  const Preamp fresh = preamp_at(settings_for(Capsule::t1, v60));
  // 1 s after the restart from 0 V, against time constants of a few ms.
  EXPECT_NEAR(p.stage().node(4), fresh.stage().node(4), 1e-4);
}

TEST(Preamp, ValuesOutsideTheirListsAreReadAsTheFirstOrClamped) {
  struct Case {
    const char* fact;
    void (*change)(PreampSettings&);
    void (*reference)(PreampSettings&);
  };
  const Case cases[] = {
      {"capsule index 12 runs as T1", [](PreampSettings& s) { s.capsule = 12; },
       [](PreampSettings& s) { s.capsule = 0; }},
      {"supply index 9 runs as 5.1 V", [](PreampSettings& s) { s.supply = 9; },
       [](PreampSettings& s) { s.supply = 0; }},
      {"a NaN trim is a trim of 0 (the 100 ohm load floor)",
       [](PreampSettings& s) { s.trim = std::numeric_limits<double>::quiet_NaN(); },
       [](PreampSettings& s) { s.trim = 0.0; }},
      {"a trim above 1 is the full 4.7 kohm", [](PreampSettings& s) { s.trim = 3.0; },
       [](PreampSettings& s) { s.trim = 1.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    PreampSettings odd = settings_for(Capsule::mk16, v60);
    PreampSettings plain = odd;
    c.change(odd);
    c.reference(plain);
    Preamp a = preamp_at(odd);
    Preamp b = preamp_at(plain);
    EXPECT_EQ(a.settings().capsule, odd.capsule) << "the record is kept as given";
    EXPECT_EQ(a.settings().supply, odd.supply);
    for (std::size_t n = 0; n < 960; ++n) {
      const float u = tone(n, stage_rate, 0.2f);
      ASSERT_EQ(a.process(u), b.process(u)) << "sample " << n;
    }
  }
}

TEST(Preamp, SwappingExchangesWholeChannels) {
  Preamp a = preamp_at(settings_for(Capsule::t1, v60));
  Preamp b = preamp_at(settings_for(Capsule::mm2, 0));
  run_tone(a, 0.01, 0.2f);
  Preamp a_copy = a;
  Preamp b_copy = b;
  using std::swap;
  swap(a, b);
  EXPECT_EQ(a.capsule(), index_of(Capsule::mm2));
  EXPECT_EQ(b.capsule(), index_of(Capsule::t1));
  for (std::size_t n = 0; n < 2000; ++n) {
    const float u = tone(n, stage_rate, 0.2f);
    ASSERT_EQ(a.process(u), b_copy.process(u));
    ASSERT_EQ(b.process(u), a_copy.process(u));
  }
  // Moved into place, a channel goes on as before.
  Preamp moved = std::move(a);
  EXPECT_EQ(moved.process(0.1f), b_copy.process(0.1f));
}

}  // namespace
}  // namespace fusko::devices
