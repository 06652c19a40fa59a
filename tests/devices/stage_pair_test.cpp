// Two stages (and two preamps) stepped together must give, bit for bit, what
// each gives stepped alone: the pair only computes the same operations side
// by side, so any difference, even of one ulp or one iteration, is a fault.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "devices/capsules.hpp"
#include "devices/preamp.hpp"
#include "devices/stage_circuit.hpp"

namespace fusko::devices {
namespace {

constexpr double rate = 96000.0;
constexpr std::size_t samples = 400;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Every observable of a stage, compared bit for bit.
::testing::AssertionResult same_stage(const StageCircuit& a, const StageCircuit& b) {
  for (std::uint32_t k = 1; k <= StageCircuit::node_count; ++k)
    if (!same_bits(a.node(k), b.node(k)))
      return ::testing::AssertionFailure() << "V(" << k << ") " << a.node(k) << " against " << b.node(k);
  if (!same_bits(a.cap_supply(), b.cap_supply()) || !same_bits(a.cap_coupling(), b.cap_coupling()) ||
      !same_bits(a.cap_rail(), b.cap_rail()))
    return ::testing::AssertionFailure() << "capacitor voltages differ";
  if (a.newton_iterations() != b.newton_iterations())
    return ::testing::AssertionFailure() << "iterations " << a.newton_iterations() << " against "
                                         << b.newton_iterations();
  if (a.failures() != b.failures() || a.consecutive() != b.consecutive() ||
      a.history_length() != b.history_length() || a.last_settle_steps() != b.last_settle_steps())
    return ::testing::AssertionFailure() << "bookkeeping differs";
  return ::testing::AssertionSuccess();
}

// What one side of a case did at least once, so that the case tests the path
// it names.
struct Seen {
  bool failed_try = false;  // an accepted whole step that needed more iterations than a try may take
  bool halved = false;      // an accepted step from a prediction that left no history: taken in halves
  bool failed = false;      // a sample the stage could not take
};

struct Side {
  std::size_t supply = 4;
  double vb = 13.0;
  double trim = 0.5;
  StageDrive settle = StageDrive::contact(111.0);
  std::function<StageDrive(std::size_t)> drive;
  std::size_t rail_at = samples;  // from this sample on the stage rail is rail_later
  double rail_later = 13.0;
};

StageDrive wobble(std::size_t n, double centre, double depth, double period) {
  return StageDrive::contact(centre + depth * std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / period));
}

StageCircuit settled(const Side& s) {
  StageCircuit c;
  c.set_supply(s.supply);
  c.set_stage_supply(s.vb);
  c.set_trim(s.trim);
  c.set_time_step(1.0 / rate);
  c.settle(s.settle);
  return c;
}

TEST(StagePair, SteppedTogetherEachStageIsBitwiseTheStageSteppedAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Side tone{.drive = [](std::size_t n) { return wobble(n, 111.0, 10.0, 96.0); }};
  // A jump of the contact takes the solution far from the trend the try
  // extrapolates.
  const Side jump{.drive = [](std::size_t n) { return StageDrive::contact(n < 200 ? 111.0 : 20.0); }};
  const Side push_pull{.settle = StageDrive::source(0.0, 220.0), .drive = [](std::size_t n) {
                         return StageDrive::source(0.05 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / 60.0),
                                                   220.0 + 15.0 * std::sin(static_cast<double>(n) / 7.0));
                       }};
  // With the rail charging towards 3 kV, a contact that drops to 20 ohm moves
  // the nodes further than either attempt reaches in one step.
  const Side kick{.drive = [](std::size_t n) { return StageDrive::contact(n < 130 ? 111.0 : 20.0); },
                  .rail_at = 100,
                  .rail_later = 3000.0};
  // A NaN contact: every solve fails, halved or not, until the stage resettles.
  const Side broken{.drive = [nan](std::size_t n) { return StageDrive::contact(n >= 100 && n < 140 ? nan : 111.0); }};
  Side other_supply = tone;
  other_supply.supply = 1;
  other_supply.vb = 9.0;
  other_supply.trim = 0.2;
  Side other_phase = tone;
  other_phase.drive = [](std::size_t n) { return wobble(n + 31, 150.0, 40.0, 70.0); };

  struct Case {
    const char* name;
    Side a, b;
    Seen need_a, need_b;
  };
  const std::vector<Case> cases{
      {"equal drives", tone, tone, {}, {}},
      {"different drives", tone, other_phase, {}, {}},
      {"a drive jump fails the try on the right only", tone, jump, {}, {.failed_try = true}},
      {"a drive jump fails the try on the left only", jump, other_phase, {.failed_try = true}, {}},
      {"push-pull capsules", push_pull, push_pull, {}, {}},
      {"a push-pull capsule beside a contact", push_pull, tone, {}, {}},
      {"a step taken in halves on the right", tone, kick, {}, {.halved = true}},
      {"failing samples and a resettle on the left", broken, tone, {.failed = true}, {}},
      {"failing samples and a resettle on the right", tone, broken, {}, {.failed = true}},
      {"different supplies, rails and trims", tone, other_supply, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageCircuit pa = settled(c.a), pb = settled(c.b);
    StageCircuit sa = pa, sb = pb;
    Seen seen_a, seen_b;
    const auto note = [](const StageCircuit& s, std::uint64_t before, std::uint32_t before_history, bool accepted,
                         Seen& seen) {
      if (!accepted) seen.failed = true;
      if (accepted && s.history_length() == 0 && before_history == StageCircuit::predictor_points) seen.halved = true;
      if (accepted && s.newton_iterations() - before > StageCircuit::predictor_try_limit) seen.failed_try = true;
    };
    for (std::size_t n = 0; n < samples; ++n) {
      for (const auto& [side, paired, alone] : {std::tuple{&c.a, &pa, &sa}, std::tuple{&c.b, &pb, &sb}}) {
        if (n != side->rail_at) continue;
        paired->set_stage_supply(side->rail_later);
        alone->set_stage_supply(side->rail_later);
      }
      const StageDrive da = c.a.drive(n), db = c.b.drive(n);
      const std::uint64_t before_a = sa.newton_iterations(), before_b = sb.newton_iterations();
      const std::uint32_t history_a = sa.history_length(), history_b = sb.history_length();
      const bool alone_a = sa.process(da, c.a.settle);
      const bool alone_b = sb.process(db, c.b.settle);
      const std::array<bool, 2> paired = StageCircuit::process_pair(pa, da, c.a.settle, pb, db, c.b.settle);
      ASSERT_EQ(paired[0], alone_a) << "sample " << n;
      ASSERT_EQ(paired[1], alone_b) << "sample " << n;
      ASSERT_TRUE(same_stage(pa, sa)) << "left, sample " << n;
      ASSERT_TRUE(same_stage(pb, sb)) << "right, sample " << n;
      note(sa, before_a, history_a, alone_a, seen_a);
      note(sb, before_b, history_b, alone_b, seen_b);
    }
    for (const auto& [need, seen, side] : {std::tuple{c.need_a, seen_a, "left"}, std::tuple{c.need_b, seen_b, "right"}}) {
      EXPECT_TRUE(!need.failed_try || seen.failed_try) << side << ": the case never failed a try";
      EXPECT_TRUE(!need.halved || seen.halved) << side << ": the case never halved a step";
      EXPECT_TRUE(!need.failed || seen.failed) << side << ": the case never failed a sample";
    }
  }
}

PreampSettings settings(Capsule capsule, std::size_t supply, double trim) {
  PreampSettings s;
  s.capsule = static_cast<std::uint8_t>(index_of(capsule));
  s.supply = static_cast<std::uint8_t>(supply);
  s.trim = trim;
  return s;
}

// Preamps step their contacts, glides and DC blockers around the stage; the
// pair must leave all of it as two process calls do, on either capsule form.
TEST(PreampPair, SteppedTogetherEachPreampIsBitwiseThePreampSteppedAlone) {
  struct Case {
    const char* name;
    PreampSettings a, b;
    float gain_a, gain_b;
    double trim_later;  // the right side's trim from sample 300 on: a glide
  };
  const std::vector<Case> cases{
      {"equal capsules and inputs", settings(Capsule::fe56001, 4, 0.5), settings(Capsule::fe56001, 4, 0.5), 0.3f, 0.3f, 0.5},
      {"one quiet side", settings(Capsule::fe56001, 4, 0.5), settings(Capsule::fe56001, 4, 0.5), 0.5f, 0.01f, 0.5},
      {"push-pull capsules", settings(Capsule::n387, 4, 0.5), settings(Capsule::n387, 4, 0.5), 0.4f, 0.2f, 0.5},
      {"push-pull beside a contact capsule", settings(Capsule::n387, 4, 0.5), settings(Capsule::mm2, 4, 0.5), 0.4f, 0.4f, 0.5},
      {"different supplies and a trim glide", settings(Capsule::t1, 2, 0.3), settings(Capsule::fe56007, 4, 0.8), 0.3f, 0.3f, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Preamp pa(rate / 2.0, c.a), pb(rate / 2.0, c.b);
    pa.set_rate(rate);
    pb.set_rate(rate);
    Preamp sa = pa, sb = pb;
    for (std::size_t n = 0; n < 2000; ++n) {
      if (n == 300) {
        PreampSettings later = c.b;
        later.trim = c.trim_later;
        pb.set_settings(later);
        sb.set_settings(later);
      }
      const double t = static_cast<double>(n) / rate;
      const float ua = c.gain_a * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * t));
      // A louder burst on the right from sample 1000 on.
      const float ub = (n < 1000 ? c.gain_b : 4.0f * c.gain_b) * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * t + 1.0));
      const float ya = sa.process(ua);
      const float yb = sb.process(ub);
      const std::array<float, 2> y = Preamp::process_pair(pa, pb, ua, ub);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(y[0]), std::bit_cast<std::uint32_t>(ya)) << "left, sample " << n;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(y[1]), std::bit_cast<std::uint32_t>(yb)) << "right, sample " << n;
      ASSERT_TRUE(same_stage(pa.stage(), sa.stage())) << "left, sample " << n;
      ASSERT_TRUE(same_stage(pb.stage(), sb.stage())) << "right, sample " << n;
      ASSERT_TRUE(same_bits(pb.trim(), sb.trim())) << "sample " << n;
    }
  }
}

}  // namespace
}  // namespace fusko::devices
