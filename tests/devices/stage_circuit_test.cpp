#include "devices/stage_circuit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "circuit/mna.hpp"
#include "devices/supplies.hpp"

namespace fusko::devices {
namespace {

constexpr double gmin = 1e-9;  // the engine's path from every node to ground
constexpr double rate = 96000.0;

// The stage at DC worked out by hand, capacitors open. The capsule side is a
// linear divider; the transistor side is found as in any common-emitter
// calculation: for a trial vbe the Ebers–Moll currents give the emitter, base
// and (through the 82 kohm bias resistor) collector voltages, the rail follows
// from its divider, and the collector's current balance falls monotonically
// with vbe, so bisection finds it. The collector junction is reversed by more
// than 0.5 V in every case here, so exp(vbc/Vt) < 1e-8 and its terms, below
// 1e-21 A, drop out.
struct DcPoint {
  double v[6];  // nodes 1 … 6
};

DcPoint hand_dc(std::size_t supply, const StageDrive& d, double vb, double trim) {
  const double vt = 0.02585, is = 3.5e-14, beta_f = 300.0, beta_r = 5.0;
  const double g_bias = 1.0 / 82e3, g_load = 1.0 / std::max(100.0, 4700.0 * trim);
  const double vs = supply_voltage(supply), rs = supply_series_resistance(supply);
  DcPoint p{};
  if (d.form == StageDrive::Form::contact) {
    // Node 1: (Vs - V1)/50 = (V1 - V2)/Rs + gmin V1; node 2: (V1 - V2)/Rs = V2 (1/Rc + gmin).
    const double a11 = 1.0 / 50.0 + 1.0 / rs + gmin, a12 = -1.0 / rs;
    const double a21 = -1.0 / rs, a22 = 1.0 / rs + 1.0 / d.resistance + gmin;
    const double det = a11 * a22 - a12 * a21;
    p.v[0] = (vs / 50.0 * a22) / det;
    p.v[1] = (-a21 * vs / 50.0) / det;
  } else {
    p.v[0] = (vs / 50.0) / (1.0 / 50.0 + gmin);
    p.v[1] = (d.voltage / d.resistance) / (1.0 / d.resistance + gmin);
  }
  struct Side {
    double base, collector, rail, emitter, balance;
  };
  auto side = [&](double vbe) {
    const double ef = std::exp(vbe / vt);
    const double ic = is * ef + is / beta_r;
    const double ib = (is / beta_f) * (ef - 1.0) - is / beta_r;
    Side s{};
    s.emitter = (ic + ib) / (1.0 / 560.0 + gmin);
    s.base = s.emitter + vbe;
    s.collector = s.base + (ib + s.base * (1e-9 + gmin)) / g_bias;
    s.rail = (vb / 560.0 + g_load * s.collector) / (1.0 / 560.0 + g_load + gmin);
    s.balance = g_load * (s.rail - s.collector) - g_bias * (s.collector - s.base) - ic - gmin * s.collector;
    return s;
  };
  double lo = 0.0, hi = 1.0;  // balance > 0 at lo, < 0 at hi
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (side(mid).balance > 0.0 ? lo : hi) = mid;
  }
  const Side s = side(0.5 * (lo + hi));
  p.v[2] = s.base;
  p.v[3] = s.collector;
  p.v[4] = s.rail;
  p.v[5] = s.emitter;
  return p;
}

StageCircuit stage_for(std::size_t supply, double vb, double trim) {
  StageCircuit s;
  s.set_supply(supply);
  s.set_stage_supply(vb);
  s.set_trim(trim);
  s.set_time_step(1.0 / rate);
  return s;
}

TEST(StageCircuit, SettlesAtTheHandWorkedDcOperatingPoint) {
  struct Case {
    const char* fact;
    std::size_t supply;
    StageDrive drive;
    double vb, trim;
  };
  const Case cases[] = {
      {"60 V supply, 111 ohm contact, 13 V rail, 2.35 kohm load", 4, StageDrive::contact(111.0), 13.0, 0.5},
      {"5.1 V supply, 50 ohm contact, 100 ohm load floor", 0, StageDrive::contact(50.0), 13.0, 0.02},
      {"12 V supply, 1360 ohm contact, 2.8 kohm load on a 9 V rail", 6, StageDrive::contact(1360.0), 9.0, 0.6},
      {"push-pull source at rest: the supply node is unloaded, the capsule node at 0 V", 4,
       StageDrive::source(0.0, 220.0), 13.0, 0.5},
      {"source of 0.2 V behind 180 ohm: the capsule node at 0.2 V", 1, StageDrive::source(0.2, 180.0), 13.0, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    StageCircuit s = stage_for(c.supply, c.vb, c.trim);
    ASSERT_EQ(s.settle(c.drive), StageCircuit::settle_limit);
    EXPECT_EQ(s.last_settle_steps(), StageCircuit::settle_limit);
    const DcPoint hand = hand_dc(c.supply, c.drive, c.vb, c.trim);
    // 250 backward-Euler steps of 5 ms leave nothing of the start-up (the
    // slowest time constant is a few ms, so each step at least halves what is
    // left); at a fixed point the companion models are exact, and the last
    // Newton iterations converge quadratically. What remains is rounding and
    // the bisection (exact to rounding), amplified ~300 times from vbe to the
    // collector: 1e-9 V.
    for (std::uint32_t k = 1; k <= StageCircuit::node_count; ++k) {
      EXPECT_NEAR(s.node(k), hand.v[k - 1], 1e-9) << "node " << k;
    }
    // The capacitor histories are those of the accepted solution.
    EXPECT_EQ(s.cap_supply(), s.node(1));
    EXPECT_EQ(s.cap_coupling(), s.node(2) - s.node(3));
    EXPECT_EQ(s.cap_rail(), s.node(5));
  }
}

// A sudden jump of the stage rail to 10 kV: the collector must move about
// 180 V in one 10.4 us sample, which neither Newton attempt (1 V steps for 60
// iterations, then 0.08 V steps for 800) reaches; in eighths of the sample the
// rail capacitor holds the nodes close enough.
TEST(StageCircuit, AStepTheSolverCannotTakeWholeIsTakenInHalves) {
  const StageDrive d = StageDrive::contact(111.0);
  StageCircuit s = stage_for(4, 13.0, 0.5);
  ASSERT_EQ(s.settle(d), StageCircuit::settle_limit);
  s.set_stage_supply(1e4);
  const std::vector<double> before(s.x().begin(), s.x().end());

  StageCircuit whole = s;
  EXPECT_FALSE(whole.step(d, whole.dt(), 4)) << "depth 4 allows no halving";
  EXPECT_EQ(std::vector<double>(whole.x().begin(), whole.x().end()), before)
      << "a failed step keeps the last accepted voltages";
  EXPECT_EQ(whole.cap_rail(), before[4]);

  StageCircuit halved = s;
  ASSERT_TRUE(halved.step(d, halved.dt(), 0));
  // The rail rises towards 10 kV: over one sample of its 0.56 ms time constant
  // (through 560 ohm into 1 uF) by a good part of 180 V.
  EXPECT_GT(halved.node(5) - before[4], 100.0);
  EXPECT_EQ(halved.cap_rail(), halved.node(5));
}

TEST(StageCircuit, SixteenFailuresInARowSettleTheStageAgain) {
  const StageDrive good = StageDrive::contact(111.0);
  // A contact of NaN ohm makes every solve fail, halved or not.
  const StageDrive bad = StageDrive::contact(std::numeric_limits<double>::quiet_NaN());
  const StageDrive other = StageDrive::contact(300.0);
  StageCircuit s = stage_for(4, 13.0, 0.5);
  ASSERT_EQ(s.settle(good), StageCircuit::settle_limit);
  const std::vector<double> settled(s.x().begin(), s.x().end());

  for (std::uint32_t n = 1; n <= StageCircuit::failure_run_limit; ++n) {
    EXPECT_FALSE(s.process(bad, other));
    EXPECT_EQ(s.failures(), n);
    EXPECT_EQ(s.consecutive(), n);
  }
  EXPECT_EQ(std::vector<double>(s.x().begin(), s.x().end()), settled)
      << "failed samples keep the last accepted voltages";

  // The 16th failure settles from zero with the re-settle drive.
  EXPECT_FALSE(s.process(bad, other));
  EXPECT_EQ(s.failures(), 16u);
  EXPECT_EQ(s.consecutive(), 0u);
  EXPECT_EQ(s.last_settle_steps(), StageCircuit::settle_limit);
  StageCircuit reference = stage_for(4, 13.0, 0.5);
  reference.settle(other);
  EXPECT_EQ(std::vector<double>(s.x().begin(), s.x().end()),
            std::vector<double>(reference.x().begin(), reference.x().end()));

  // A success ends a run; the total stays.
  for (int n = 0; n < 5; ++n) s.process(bad, other);
  EXPECT_EQ(s.consecutive(), 5u);
  EXPECT_TRUE(s.process(good, good));
  EXPECT_EQ(s.consecutive(), 0u);
  EXPECT_EQ(s.failures(), 21u);
}

// The stage's own solver eliminates the supply, capsule and rail nodes before
// iterating; the generic nodal engine solves the 17 elements build() lists as
// one 6×6 system. Stepped side by side from the same settled state (each
// taking its own solutions as the capacitor histories), they must describe
// the same circuit: every converged solve stops with a last Newton step below
// 1e-7 V, so after quadratic convergence both are far closer to the exact
// solution than that, and 1e-7 V bounds their difference with room.
TEST(StageCircuit, ItsOwnSolverAgreesWithTheGenericNodalEngine) {
  struct Case {
    const char* fact;
    std::size_t supply;
    double trim;
    bool source_form;
  };
  const Case cases[] = {
      {"contact capsule on the default supply", 4, 0.5, false},
      {"contact capsule, full collector load, weakest supply", 0, 1.0, false},
      {"push-pull capsule as a Thevenin source", 4, 0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    auto drive = [&](int n) {
      const double wobble = std::sin(2.0 * M_PI * 1000.0 * n / rate);
      return c.source_form ? StageDrive::source(0.05 * wobble, 220.0 + 40.0 * wobble)
                           : StageDrive::contact(111.0 + 60.0 * wobble);
    };
    StageCircuit stage = stage_for(c.supply, 13.0, c.trim);
    ASSERT_EQ(stage.settle(drive(0)), StageCircuit::settle_limit);

    // The generic engine on build()'s element list, with histories taken from its own solutions.
    mna::Stepper generic(StageCircuit::node_count, StageCircuit::element_capacity, StageCircuit::newton_limit);
    std::copy(stage.x().begin(), stage.x().end(), generic.state().begin());
    StageCircuit shadow = stage;  // the generic side's capacitor voltages, for build()
    double worst = 0.0;
    for (int n = 1; n <= 2000; ++n) {
      const StageDrive d = drive(n);
      ASSERT_TRUE(stage.step(d, stage.dt(), 0));
      const mna::StepOutcome out = generic.step(
          stage.dt(), [&](mna::Circuit& circuit, double h) { shadow.build(circuit, d, h); },
          [&](std::span<const double> x, double) { shadow.restore(x); });
      ASSERT_TRUE(out.accepted);
      for (std::uint32_t k = 0; k < StageCircuit::node_count; ++k)
        worst = std::max(worst, std::fabs(stage.x()[k] - generic.state()[k]));
    }
    EXPECT_LT(worst, 1e-7) << "largest node voltage difference over 2000 samples";
  }
}

// A drive that sweeps the contact by ±10 % around 111 ohm at a rising pitch
// (20 Hz to 20 kHz over the run), so that the trajectory bends at every speed;
// the collector swings by volts, into the transistor's corners.
StageDrive swept_contact(int n, int samples) {
  const double t = n / rate, length = samples / rate;
  const double phase = 2.0 * M_PI * 20.0 * length / std::log(1000.0) * (std::pow(1000.0, t / length) - 1.0);
  return StageDrive::contact(111.0 + 11.1 * std::sin(phase));
}

std::vector<double> voltages(const StageCircuit& s) { return {s.x().begin(), s.x().end()}; }

// The step taken as if no earlier step had been seen: the stage's own solver
// started from the last accepted solution.
std::vector<double> solved_from_last(const StageCircuit& s, const StageDrive& d, double h) {
  static constexpr StageTransistor transistor{3.5e-14, 300.0, 5.0};
  std::array<double, StageCircuit::node_count> x0{}, x{};
  std::copy(s.x().begin(), s.x().end(), x0.begin());
  const mna::SolveResult r =
      solve_stage(s.values(d, h), transistor, x0, StageCircuit::newton_limit, StageCircuit::tolerance, x);
  EXPECT_TRUE(r.ok());
  return {x.begin(), x.end()};
}

// Started from the last steps' trend, the Newton iteration stops at the same
// solution as from the last step alone: both end with a step below 1e-7 V
// after quadratic convergence, so 1e-7 V bounds their difference with room.
// And it gets there in fewer iterations, which only a prediction can do.
TEST(StageCircuit, APredictedStartReachesTheSolutionOfTheLastOneInFewerIterations) {
  constexpr int samples = 9600;
  StageCircuit predicted = stage_for(4, 13.0, 0.5);
  ASSERT_EQ(predicted.settle(swept_contact(0, samples)), StageCircuit::settle_limit);
  double worst = 0.0;
  std::uint64_t iterations_predicted = 0, iterations_from_last = 0;
  int differing = 0;
  for (int n = 1; n <= samples; ++n) {
    const StageDrive d = swept_contact(n, samples);
    StageCircuit from_last = predicted;
    from_last.restore(predicted.x());  // the same state without the steps before it
    const std::uint64_t before = predicted.newton_iterations();
    ASSERT_TRUE(predicted.step(d, predicted.dt(), 0));
    ASSERT_TRUE(from_last.step(d, from_last.dt(), 0));
    iterations_predicted += predicted.newton_iterations() - before;
    iterations_from_last += from_last.newton_iterations() - before;
    if (voltages(predicted) != voltages(from_last)) ++differing;
    for (std::uint32_t k = 0; k < StageCircuit::node_count; ++k)
      worst = std::max(worst, std::fabs(predicted.x()[k] - from_last.x()[k]));
  }
  EXPECT_EQ(predicted.history_length(), StageCircuit::predictor_points);
  EXPECT_LT(worst, 1e-7) << "largest node voltage difference over the sweep";
  EXPECT_GT(differing, samples / 2) << "the predicted starts must actually be used";
  EXPECT_LT(iterations_predicted, iterations_from_last);
}

// Whatever breaks the row of equal whole steps (a new state, a new step
// length, a supply that jumps, a step that had to be halved or failed) makes
// the next step start from the last solution again, as exactly as the solver
// alone computes it; with the old steps' trend it would stop at different bits.
TEST(StageCircuit, ThePredictionIsNotUsedAcrossABreakInTheSteps) {
  struct Case {
    const char* fact;
    void (*event)(StageCircuit&, const StageDrive&);
  };
  const Case cases[] = {
      {"restore of the same voltages", [](StageCircuit& s, const StageDrive&) { s.restore(voltages(s)); }},
      {"settle", [](StageCircuit& s, const StageDrive& d) { s.settle(d); }},
      {"the same time step set again", [](StageCircuit& s, const StageDrive&) { s.set_time_step(s.dt()); }},
      {"a new time step", [](StageCircuit& s, const StageDrive&) { s.set_time_step(0.5 * s.dt()); }},
      {"a whole step of another length", [](StageCircuit& s, const StageDrive& d) { s.step(d, 0.5 * s.dt(), 0); }},
      {"a step accepted at halving depth 1", [](StageCircuit& s, const StageDrive& d) { s.step(d, s.dt(), 1); }},
      {"a failed sample",
       [](StageCircuit& s, const StageDrive& d) {
         s.process(StageDrive::contact(std::numeric_limits<double>::quiet_NaN()), d);
       }},
      {"another capsule supply", [](StageCircuit& s, const StageDrive&) { s.set_supply(3); }},
      {"another stage supply voltage", [](StageCircuit& s, const StageDrive&) { s.set_stage_supply(12.0); }},
  };
  constexpr int samples = 2000, event_at = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    StageCircuit s = stage_for(4, 13.0, 0.5);
    ASSERT_EQ(s.settle(swept_contact(0, samples)), StageCircuit::settle_limit);
    for (int n = 1; n < event_at; ++n) ASSERT_TRUE(s.step(swept_contact(n, samples), s.dt(), 0));
    ASSERT_EQ(s.history_length(), StageCircuit::predictor_points);
    const StageDrive d = swept_contact(event_at, samples);
    // The control: without the break the step does not match the solver alone.
    {
      StageCircuit unbroken = s;
      ASSERT_TRUE(unbroken.step(d, unbroken.dt(), 0));
      ASSERT_NE(voltages(unbroken), solved_from_last(s, d, s.dt()));
    }
    c.event(s, d);
    const std::vector<double> expected = solved_from_last(s, d, s.dt());
    ASSERT_TRUE(s.step(d, s.dt(), 0));
    EXPECT_EQ(voltages(s), expected);
    EXPECT_EQ(s.history_length(), 1u);
  }
}

TEST(StageCircuit, ASettleThatCannotStepLeavesTheStageAtZero) {
  // A 1 GV rail is out of reach of any 5 ms step from 0 V.
  StageCircuit s = stage_for(4, 1e9, 0.5);
  EXPECT_EQ(s.settle(StageDrive::contact(111.0)), 0u);
  for (double v : s.x()) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(s.cap_supply(), 0.0);
  EXPECT_EQ(s.cap_coupling(), 0.0);
  EXPECT_EQ(s.cap_rail(), 0.0);
}

}  // namespace
}  // namespace fusko::devices
