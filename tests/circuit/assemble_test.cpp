// Residual and Jacobian assembly: gmin, the element equations, and J = dF/dx.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "circuit/assemble.hpp"

namespace fusko::mna {
namespace {

constexpr double kIs = 1e-14;
constexpr double kBetaF = 100.0;
constexpr double kBetaR = 5.0;

struct Assembly {
  std::vector<double> jacobian;
  std::vector<double> residual;
};

Assembly assemble_at(const Circuit& circuit, const std::vector<double>& x) {
  Assembly a{std::vector<double>(x.size() * x.size()), std::vector<double>(x.size())};
  assemble(circuit, x, a.jacobian, a.residual);
  return a;
}

TEST(MnaAssemble, EmptyCircuitIsGminOnly) {
  Circuit circuit(3, 0);
  const std::vector<double> x{0.3, -1.25, 7.0};
  const Assembly a = assemble_at(circuit, x);
  for (std::size_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    // Single products and zeros, so exact.
    EXPECT_EQ(a.residual[r], 1e-9 * x[r]);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(a.jacobian[r * 3 + c], r == c ? 1e-9 : 0.0);
  }
}

TEST(MnaAssemble, CurrentSourceAndConductanceSigns) {
  // 1 mA pushed into node 1 from node 2; 1 mS from node 1 to node 2.
  Circuit circuit(2, 2);
  circuit.add_current_source(1, 2, 1e-3);
  circuit.add_conductance(1, 2, 1e-3);
  const Assembly a = assemble_at(circuit, {2.0, 0.5});
  // Leaving node 1: gmin·2 + 1 mS·1.5 V − 1 mA; node 2 gets the opposite of both.
  // Terms of 1e-3 A are summed, so a few ulps of 1e-3 (~1e-19 A) is the rounding.
  EXPECT_NEAR(a.residual[0], 2e-9 + 1.5e-3 - 1e-3, 1e-18);
  EXPECT_NEAR(a.residual[1], 0.5e-9 - 1.5e-3 + 1e-3, 1e-18);
  EXPECT_DOUBLE_EQ(a.jacobian[0], 1e-3 + 1e-9);
  EXPECT_DOUBLE_EQ(a.jacobian[1], -1e-3);
  EXPECT_DOUBLE_EQ(a.jacobian[2], -1e-3);
  EXPECT_DOUBLE_EQ(a.jacobian[3], 1e-3 + 1e-9);
}

TEST(MnaAssemble, ForwardJunctionContinuesLinearlyAboveExp40) {
  // Base at 50·Vt over a grounded emitter; the collector 50 V up keeps the
  // collector junction off (exp of −1900 is 0), so Ic = is·lexp(50) + is/beta_r.
  Circuit circuit(2, 1);
  circuit.add_bjt(true, 2, 1, 0, kIs, kBetaF, kBetaR);
  const double vbe = 50.0 * kThermalVoltage;
  const Assembly a = assemble_at(circuit, {vbe, 50.0});
  const double ef = (a.residual[1] - 1e-9 * 50.0 - kIs / kBetaR) / kIs;
  ASSERT_TRUE(std::isfinite(ef));
  // exp(40)·(1 + 10) in place of exp(50); 1e-12 covers rounding of vbe/Vt and of
  // the small terms removed above.
  EXPECT_NEAR(ef / (kExpAtLimit * 11.0), 1.0, 1e-12);
  // The slope is frozen at exp(40)/Vt as well.
  EXPECT_NEAR(a.jacobian[1 * 2 + 0] / (kIs * kExpAtLimit / kThermalVoltage), 1.0, 1e-12);
}

TEST(MnaAssemble, BjtAtZeroBiasCarriesNoCurrent) {
  Circuit circuit(3, 1);
  circuit.add_bjt(true, 1, 2, 3, kIs, kBetaF, kBetaR);
  const std::vector<double> x{0.4, 0.4, 0.4};
  const Assembly a = assemble_at(circuit, x);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(a.residual[k], 1e-9 * 0.4) << k;  // gmin only
  // Small-signal conductances: collector dIc/dvbe = is/Vt, base dIb/dvbe = is/(beta_f·Vt).
  EXPECT_DOUBLE_EQ(a.jacobian[0 * 3 + 2], -kIs / kThermalVoltage);
  EXPECT_DOUBLE_EQ(a.jacobian[1 * 3 + 2], -kIs / (kBetaF * kThermalVoltage));
}

TEST(MnaAssemble, PnpMirrorsNpn) {
  // Mirroring flips every voltage and source; negation is exact in floating
  // point, so F must flip exactly and J must stay bit for bit the same.
  auto build = [](bool npn) {
    const double sign = npn ? 1.0 : -1.0;
    Circuit c(3, 3);
    c.add_conductance(1, 3, 2e-4);
    c.add_current_source(2, 0, sign * 1e-5);
    c.add_bjt(npn, 1, 2, 3, kIs, kBetaF, kBetaR);
    return c;
  };
  const Circuit npn = build(true);
  const Circuit pnp = build(false);
  const std::vector<std::vector<double>> points{
      {5.0, 0.65, 0.0}, {0.2, 0.7, 0.05}, {-3.0, 0.1, 0.66}, {1.5, -2.0, 0.0}};
  for (const auto& p : points) {
    std::vector<double> q(p.size());
    std::transform(p.begin(), p.end(), q.begin(), [](double v) { return -v; });
    const Assembly a = assemble_at(npn, p);
    const Assembly b = assemble_at(pnp, q);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(b.residual[k], -a.residual[k]) << k;
    EXPECT_EQ(a.jacobian, b.jacobian);
  }
}

// J against central differences of F, row by row, for every element kind and
// every junction region. Step 1 µV: the truncation error of exp over 1 µV is
// (1e-6/Vt)²/6 ≈ 3e-10 relative, so 1e-6 of the row's largest entry bounds it
// with room; the rounding of F (a few eps of its magnitude, divided by 2h) is
// allowed on top. Both sit far below any sign or term error, which is of the
// order of the entry itself.
TEST(MnaAssemble, JacobianMatchesCentralDifferences) {
  struct Case {
    const char* fact;
    std::function<void(Circuit&)> build;
    std::vector<double> x;
  };
  auto bjt = [](bool npn, std::uint32_t c, std::uint32_t b, std::uint32_t e) {
    return [=](Circuit& k) { k.add_bjt(npn, c, b, e, kIs, kBetaF, kBetaR); };
  };
  const Case cases[] = {
      {"conductance between two nodes", [](Circuit& k) { k.add_conductance(1, 2, 3e-3); }, {1.0, -0.5, 0.0}},
      {"conductance to ground", [](Circuit& k) { k.add_conductance(0, 2, 0.02); }, {1.0, 2.0, 0.0}},
      {"current source adds no derivative", [](Circuit& k) { k.add_current_source(1, 3, 0.1); }, {1.0, 2.0, 3.0}},
      {"NPN forward active", bjt(true, 1, 2, 3), {5.7, 0.7, 0.05}},
      {"NPN saturated, both junctions forward", bjt(true, 1, 2, 3), {0.15, 0.75, 0.05}},
      {"NPN reverse active", bjt(true, 1, 2, 3), {0.0, 0.66, 3.0}},
      {"NPN cut off, both junctions reversed", bjt(true, 1, 2, 3), {4.0, -2.0, 1.0}},
      {"NPN at zero bias", bjt(true, 1, 2, 3), {0.4, 0.4, 0.4}},
      {"NPN in the linear continuation, vbe/Vt = 45", bjt(true, 1, 2, 3), {5.0, 1.2 + 45 * kThermalVoltage, 1.2}},
      {"NPN collector continuation, vbc/Vt = 44", bjt(true, 1, 2, 3), {0.0, 44 * kThermalVoltage, -4.0}},
      {"PNP forward active", bjt(false, 1, 2, 3), {-5.7, -0.7, -0.05}},
      {"PNP saturated", bjt(false, 1, 2, 3), {-0.15, -0.75, -0.05}},
      {"NPN with grounded emitter", bjt(true, 1, 2, 0), {5.0, 0.68, 0.0}},
      {"NPN with grounded collector (diode)", bjt(true, 0, 1, 2), {0.7, 0.0, 0.0}},
      {"PNP with grounded base", bjt(false, 1, 0, 2), {-4.0, 0.67, 0.0}},
      {"stage: bias network around an NPN",
       [](Circuit& k) {
         k.add_voltage_source(3, 12.0, 100.0);
         k.add_conductance(3, 1, 1.0 / 4700);
         k.add_conductance(1, 2, 1.0 / 82e3);
         k.add_bjt(true, 1, 2, 4, 3.5e-14, 300.0, 5.0);
         k.add_conductance(4, 0, 1.0 / 560);
       },
       {6.0, 0.9, 11.9, 0.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Circuit circuit(static_cast<std::uint32_t>(c.x.size()), 8);
    c.build(circuit);
    const std::size_t n = c.x.size();
    const Assembly at = assemble_at(circuit, c.x);
    const double h = 1e-6;
    std::vector<double> fd(n * n);
    std::vector<double> magnitude(n, 0.0);  // largest |F| per row over the probes
    for (std::size_t q = 0; q < n; ++q) {
      std::vector<double> up = c.x;
      std::vector<double> down = c.x;
      up[q] += h;
      down[q] -= h;
      const Assembly plus = assemble_at(circuit, up);
      const Assembly minus = assemble_at(circuit, down);
      for (std::size_t p = 0; p < n; ++p) {
        fd[p * n + q] = (plus.residual[p] - minus.residual[p]) / (2 * h);
        magnitude[p] = std::max({magnitude[p], std::fabs(plus.residual[p]), std::fabs(minus.residual[p])});
      }
    }
    for (std::size_t p = 0; p < n; ++p) {
      double scale = 0.0;
      for (std::size_t q = 0; q < n; ++q) scale = std::max(scale, std::fabs(at.jacobian[p * n + q]));
      const double rounding = 4 * std::numeric_limits<double>::epsilon() * magnitude[p] / (2 * h);
      for (std::size_t q = 0; q < n; ++q) {
        EXPECT_NEAR(at.jacobian[p * n + q], fd[p * n + q], 1e-6 * scale + rounding) << "row " << p << " col " << q;
      }
    }
  }
}

TEST(MnaAssemble, KirchhoffHoldsForEveryBjtColumn) {
  // The three terminal currents sum to zero, so do their derivatives: the
  // emitter row is minus the sum of the collector and base rows.
  Circuit circuit(3, 1);
  circuit.add_bjt(true, 1, 2, 3, kIs, kBetaF, kBetaR);
  const std::vector<double> x{3.0, 0.72, 0.04};
  const Assembly a = assemble_at(circuit, x);
  for (std::size_t q = 0; q < 3; ++q) {
    // Each column also holds one gmin on its diagonal.
    const double sum = a.jacobian[0 * 3 + q] + a.jacobian[1 * 3 + q] + a.jacobian[2 * 3 + q] - 1e-9;
    // Entries are about 0.1 S; summing three of them loses a few ulps (~1e-17).
    EXPECT_NEAR(sum, 0.0, 1e-15) << q;
  }
}

TEST(MnaAssembleDeath, NodeAboveCountAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Circuit circuit(2, 1);
  circuit.add_conductance(1, 3, 1.0);
  std::vector<double> x(2), j(4), f(2);
  EXPECT_DEATH(assemble(circuit, x, j, f), "node number above");
}

TEST(MnaAssembleDeath, MismatchedLengthsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Circuit circuit(2, 0);
  std::vector<double> x(2), j(3), f(2);
  EXPECT_DEATH(assemble(circuit, x, j, f), "n\\*n");
}

}  // namespace
}  // namespace fusko::mna
