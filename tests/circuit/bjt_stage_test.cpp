// DC operating point of a one-transistor stage against Ebers–Moll values worked
// out independently of the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "circuit/newton.hpp"

namespace fusko::mna {
namespace {

// Emitter-degenerated common-emitter stage: base fed from VBB through RB,
// emitter RE to ground, collector RC from VCC. Nodes: 1 base, 2 emitter, 3 collector.
struct Stage {
  double vbb = 2.0, rb = 10e3, re = 1e3, rc = 4.7e3, vcc = 12.0;
  double is = 1e-14, beta_f = 100.0, beta_r = 5.0;
};

struct OperatingPoint {
  double base, emitter, collector;
};

// By hand: in forward-active operation the collector junction is reversed by
// volts, so exp(vbc/Vt) < e^-100 and drops out of every sum in double precision.
// Ebers–Moll then reads Ic = is·ef + is/beta_r, Ib = (is/beta_f)(ef − 1) − is/beta_r
// with ef = exp(vbe/Vt). For a trial vbe the emitter node gives
// VE = (Ic + Ib)/(1/RE + gmin), the base VB = VE + vbe, and the base balance
// (VBB − VB)/RB − gmin·VB − Ib falls monotonically with vbe: bisect it to zero.
// The collector follows from (VCC − VC)/RC = Ic + gmin·VC.
OperatingPoint hand_solution(const Stage& s) {
  const double vt = 0.02585;
  const double gmin = 1e-9;
  auto currents = [&](double vbe, double& ic, double& ib) {
    const double ef = std::exp(vbe / vt);
    ic = s.is * ef + s.is / s.beta_r;
    ib = (s.is / s.beta_f) * (ef - 1.0) - s.is / s.beta_r;
  };
  auto base_balance = [&](double vbe) {
    double ic = 0.0, ib = 0.0;
    currents(vbe, ic, ib);
    const double ve = (ic + ib) / (1.0 / s.re + gmin);
    const double vb = ve + vbe;
    return (s.vbb - vb) / s.rb - gmin * vb - ib;
  };
  double lo = 0.0, hi = 1.0;  // balance > 0 at lo, < 0 at hi
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (base_balance(mid) > 0.0 ? lo : hi) = mid;
  }
  const double vbe = 0.5 * (lo + hi);
  double ic = 0.0, ib = 0.0;
  currents(vbe, ic, ib);
  const double ve = (ic + ib) / (1.0 / s.re + gmin);
  const double vc = (s.vcc / s.rc - ic) / (1.0 / s.rc + gmin);
  return {ve + vbe, ve, vc};
}

TEST(MnaBjtStage, DcOperatingPointMatchesEbersMoll) {
  struct Case {
    const char* fact;
    bool npn;
  };
  const Case cases[] = {
      {"NPN stage: about 1.2 mA, collector near 6.3 V", true},
      {"PNP stage on negative supplies mirrors it", false},
  };
  const Stage s;
  const OperatingPoint hand = hand_solution(s);
  // The hand values must describe forward-active operation for the derivation to hold.
  ASSERT_LT(hand.base - hand.collector, -1.0);
  ASSERT_NEAR(hand.emitter / s.re, 1.2e-3, 0.1e-3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const double sign = c.npn ? 1.0 : -1.0;
    Circuit circuit(3, 8);
    circuit.add_voltage_source(1, sign * s.vbb, s.rb);
    circuit.add_conductance(2, 0, 1.0 / s.re);
    circuit.add_voltage_source(3, sign * s.vcc, s.rc);
    circuit.add_bjt(c.npn, 3, 1, 2, s.is, s.beta_f, s.beta_r);
    Workspace ws(3);
    const std::vector<double> x0(3, 0.0);
    std::vector<double> x(3);
    const SolveResult r = solve(circuit, x0, 60, ws, x);
    ASSERT_TRUE(r.ok());
    // From 0 V the 1 V clamp holds every step at 1 V, so damping falls to its
    // 0.05 floor and the stop (damped step < 1e-7 V) leaves up to
    // (1 − 0.05)/0.05 · 1e-7 = 1.9e-6 V per node, to first order.
    const double from_zero = 2e-6;
    EXPECT_NEAR(x[0], sign * hand.base, from_zero);
    EXPECT_NEAR(x[1], sign * hand.emitter, from_zero);
    EXPECT_NEAR(x[2], sign * hand.collector, from_zero);

    // A second solve from there starts undamped and converges quadratically:
    // its last step is below 1e-7 V, so the error left is of order 1e-14 V;
    // the bisection is exact to rounding (the collector amplifies vbe's
    // rounding by RC·Ic/Vt ≈ 220).
    const std::vector<double> near = x;
    const SolveResult polished = solve(circuit, near, 60, ws, x);
    ASSERT_TRUE(polished.ok());
    EXPECT_EQ(polished.attempts, 1);
    EXPECT_NEAR(x[0], sign * hand.base, 1e-9);
    EXPECT_NEAR(x[1], sign * hand.emitter, 1e-9);
    EXPECT_NEAR(x[2], sign * hand.collector, 1e-9);
  }
}

}  // namespace
}  // namespace fusko::mna
