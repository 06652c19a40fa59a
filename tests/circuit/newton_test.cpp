// Damped Newton iteration and `solve`: convergence counts, the step clamp,
// damping, the retry, singular pivots, non-finite iterates and the failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "circuit/assemble.hpp"
#include "circuit/newton.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::mna {
namespace {

Circuit source_into_conductance(double amps, double siemens) {
  Circuit c(1, 2);
  c.add_current_source(1, 0, amps);
  c.add_conductance(1, 0, siemens);
  return c;
}

TEST(MnaNewton, ConvergenceTable) {
  struct Case {
    const char* fact;
    Circuit circuit;
    std::vector<double> x0;
    std::vector<double> expected;
    double tolerance;
    std::uint32_t iterations;
  };
  Circuit floating(2, 2);
  floating.add_voltage_source(1, 0.5, 1000.0);
  const Case cases[] = {
      // 1 mA into 1 mS + 1 nS of gmin: 1/(1 + 1e-6) V.
      {"1 mA into 1 mS settles at 1 V within the gmin error; a linear circuit needs two iterations",
       source_into_conductance(1e-3, 1e-3), {0.0}, {1.0}, 1.1e-6, 2},
      // Steps 1, 1, 0.5 V, then the confirming one.
      {"a 2.5 V solution is reached through the 1 V clamp in four iterations",
       source_into_conductance(2.5e-3, 1e-3), {0.0}, {2.5}, 2.6e-6, 4},
      {"a start already at the solution converges on the first iteration",
       source_into_conductance(1e-3, 1e-3), {1.0 / (1.0 + 1e-6)}, {1.0 / (1.0 + 1e-6)}, 1e-15, 1},
      // Node 2 is tied to nothing but gmin: J stays regular and its voltage returns to 0.
      // Both nodes are linear and within the clamp, so only rounding (1e-16) remains.
      {"a node held only by gmin converges to 0 V", floating, {0.0, 0.4}, {0.5 / (1.0 + 1e-6), 0.0}, 1e-12, 2},
      {"a circuit with no nodes converges on the first iteration", Circuit(0, 0), {}, {}, 0.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Workspace ws(c.circuit.nodes);
    std::vector<double> x = c.x0;
    const NewtonOutcome out = newton(c.circuit, x, 60, 1.0, ws);
    EXPECT_EQ(out.status, NewtonStatus::Converged);
    EXPECT_EQ(out.iterations, c.iterations);
    for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], c.expected[k], c.tolerance) << k;
  }
}

// The solver regroups the assembly for speed (the linear share of J once per
// call); one undamped, unclamped step must still solve J·dx = −F for J and F
// of the public assembly. Checked as the residual of that linear system, so no
// second solver is needed. Partial pivoting is backward stable: the residual is
// a few n·eps of |J|·|dx| + |F|; 1e-12 of that leaves ample room for both that
// and the last-bit differences of the regrouped sums.
TEST(MnaNewton, StepSolvesTheAssembledLinearSystem) {
  struct Case {
    const char* fact;
    Circuit circuit;
    std::vector<double> x;
  };
  Circuit stage(6, 24);
  stage.add_voltage_source(1, 60.0, 50.0);
  stage.add_conductance(1, 0, 19.2);
  stage.add_current_source(1, 0, 19.2 * 59.0);
  stage.add_conductance(1, 2, 1.0 / 1370);
  stage.add_conductance(2, 0, 1.0 / 111);
  stage.add_conductance(2, 3, 0.192);
  stage.add_current_source(2, 3, 0.192 * 3.6);
  stage.add_conductance(4, 3, 1.0 / 82e3);
  stage.add_bjt(true, 4, 3, 6, 3.5e-14, 300.0, 5.0);
  stage.add_conductance(5, 4, 1.0 / 2350);
  stage.add_voltage_source(5, 13.0, 560.0);
  stage.add_conductance(6, 0, 1.0 / 560);
  Circuit ladder(10, 32);  // more nodes than the fixed-size kernels cover
  ladder.add_voltage_source(1, 9.0, 10.0);
  for (std::uint32_t k = 1; k < 10; ++k) ladder.add_conductance(k, k + 1, 1e-3 * k);
  ladder.add_bjt(true, 10, 5, 0, 1e-14, 100.0, 5.0);
  ladder.add_bjt(false, 2, 7, 9, 2e-14, 80.0, 3.0);
  ladder.add_current_source(8, 3, 2e-4);
  const Case cases[] = {
      {"the six-node stage away from its operating point", stage, {45.0, 3.0, 0.7, 6.0, 12.0, 0.1}},
      {"a ten-node ladder with an NPN and a PNP", ladder, {9.0, 8.0, 7.2, 6.1, 0.66, 5.0, 4.2, 3.3, 2.9, 1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const std::size_t n = c.x.size();
    std::vector<double> jac(n * n), res(n);
    assemble(c.circuit, c.x, jac, res);
    Workspace ws(c.circuit.nodes);
    std::vector<double> x = c.x;
    newton(c.circuit, x, 1, 1e9, ws);
    for (std::size_t p = 0; p < n; ++p) {
      double sum = res[p];
      double scale = std::fabs(res[p]);
      for (std::size_t q = 0; q < n; ++q) {
        sum += jac[p * n + q] * (x[q] - c.x[q]);
        scale += std::fabs(jac[p * n + q] * (x[q] - c.x[q]));
      }
      EXPECT_LE(std::fabs(sum), 1e-12 * scale) << "row " << p;
    }
  }
}

TEST(MnaNewton, ZeroIterationsIsNotConvergedAndLeavesX) {
  const Circuit c = source_into_conductance(1e-3, 1e-3);
  Workspace ws(1);
  std::vector<double> x{0.25};
  const NewtonOutcome out = newton(c, x, 0, 1.0, ws);
  EXPECT_EQ(out.status, NewtonStatus::NotConverged);
  EXPECT_EQ(out.iterations, 0u);
  EXPECT_EQ(x[0], 0.25);
}

TEST(MnaNewton, OneIterationCannotConfirmAStep) {
  // The first step solves the linear circuit exactly but measures 1 V > 1e-7.
  const Circuit c = source_into_conductance(1e-3, 1e-3);
  Workspace ws(1);
  std::vector<double> x{0.0};
  EXPECT_EQ(newton(c, x, 1, 1.0, ws).status, NewtonStatus::NotConverged);
  EXPECT_NEAR(x[0], 1.0, 1.1e-6);
}

// A forward-biased junction started 0.48 V above its solution: undamped Newton
// on the exponential walks down by about one Vt per iteration, so the step
// hardly shrinks. Damping may only react from the tenth iteration on.
TEST(MnaNewton, DampingShrinksOnlyAfterNineIterations) {
  Circuit c(1, 2);
  c.add_bjt(true, 0, 1, 0, 1e-14, 100.0, 5.0);  // base-emitter and base-collector diodes
  c.add_current_source(1, 0, 1e-3);
  Workspace ws(1);
  auto run = [&](double start, std::uint32_t iterations) {
    std::vector<double> x{start};
    newton(c, x, iterations, 1.0, ws);
    return x[0];
  };
  const double x0 = 1.0;
  std::vector<double> xs{x0};
  for (std::uint32_t k = 1; k <= 11; ++k) xs.push_back(run(x0, k));
  for (std::uint32_t k = 0; k <= 10; ++k) {
    SCOPED_TRACE(k);
    const double taken = xs[k + 1] - xs[k];
    const double full = run(xs[k], 1) - xs[k];  // an undamped step from the same point
    if (k >= 1) {
      // Precondition: the step failed to shrink by 10 %, so only the k >= 9
      // rule keeps the damping at 1 here.
      const double previous_full = run(xs[k - 1], 1) - xs[k - 1];
      ASSERT_GT(full / previous_full, 0.9);
    }
    if (k <= 9) {
      EXPECT_EQ(taken, full);  // same arithmetic from the same x
    } else {
      // After the tenth non-shrinking step: d = 0.6. Rounding of differences of
      // ~1 V numbers over a 26 mV step is ~1e-14 relative.
      EXPECT_NEAR(taken / full, 0.6, 1e-12);
    }
  }
}

TEST(MnaNewton, SingularPivotReportsItsColumn) {
  struct Case {
    const char* fact;
    Circuit circuit;
    NewtonStatus status;
    std::uint32_t column;
  };
  Circuit one(1, 1);
  one.add_conductance(1, 0, -1e-9);  // cancels gmin exactly
  Circuit second(2, 2);
  second.add_conductance(1, 0, 1e-3);
  second.add_conductance(2, 0, -1e-9);
  Circuit after_exchange(3, 3);
  // Node 1's negative conductance makes row 1 the larger in column 0, so the
  // rows are exchanged before the third column turns out empty.
  after_exchange.add_conductance(1, 2, 1.0);
  after_exchange.add_conductance(1, 0, -0.5);
  after_exchange.add_conductance(3, 0, -1e-9);
  Circuit tiny(1, 1);
  tiny.add_conductance(1, 0, -(1e-9 - 1e-19));  // pivot 1e-19 (exact subtraction) is below it
  Circuit large(9, 9);  // more nodes than the fixed-size kernels cover
  for (std::uint32_t k = 1; k < 8; ++k) large.add_conductance(k, k + 1, 1e-3);
  large.add_conductance(1, 0, 1e-3);
  large.add_conductance(9, 0, -1e-9);  // node 9 has nothing but its cancelled gmin
  Circuit small(1, 1);
  small.add_conductance(1, 0, -(1e-9 - 1e-17));  // pivot 1e-17 is above the 1e-18 floor
  const Case cases[] = {
      {"a conductance cancelling gmin makes column 0 singular", one, NewtonStatus::Singular, 0},
      {"a cancelled node after a regular one is singular in column 1", second, NewtonStatus::Singular, 1},
      {"the column is counted in elimination order after row exchanges", after_exchange,
       NewtonStatus::Singular, 2},
      {"a pivot of 1e-19 counts as singular", tiny, NewtonStatus::Singular, 0},
      {"a nine-node circuit reports its last column", large, NewtonStatus::Singular, 8},
      {"a pivot of 1e-17 is still usable", small, NewtonStatus::Converged, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Workspace ws(c.circuit.nodes);
    std::vector<double> x(c.circuit.nodes, 0.0);
    const NewtonOutcome out = newton(c.circuit, x, 60, 1.0, ws);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.column, c.column);
  }
}

TEST(MnaSolve, FirstAttemptRetryAndFailureTexts) {
  struct Case {
    const char* fact;
    Circuit circuit;
    std::uint32_t max_iterations;
    bool ok;
    std::uint8_t attempts;
    const char* message;
    double expected;  // V(1) on success
  };
  const double solution = 1.0 / (1.0 + 1e-6);  // 1 mA into 1 mS plus gmin
  Circuit singular(1, 1);
  singular.add_conductance(1, 0, -1e-9);
  const Case cases[] = {
      {"a linear circuit succeeds in the first attempt", source_into_conductance(1e-3, 1e-3), 60, true, 1, "",
       solution},
      {"one iteration cannot confirm, the retry converges", source_into_conductance(1e-3, 1e-3), 1, true, 2, "",
       solution},
      {"zero iterations go straight to the retry", source_into_conductance(1e-3, 1e-3), 0, true, 2, "", solution},
      {"a singular matrix fails at once with its column", singular, 60, false, 1, "singulárna matica v stĺpci 0",
       0.0},
      // 1000 V behind 1 µS: 60 steps of 1 V, then 800 of 0.08 V cannot reach it.
      {"a solution out of reach of both attempts does not converge", source_into_conductance(1e-3, 1e-6), 60,
       false, 2, "NR nekonvergovala", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Workspace ws(1);
    const std::vector<double> x0{0.0};
    std::vector<double> x{-5.0};
    const SolveResult r = solve(c.circuit, x0, c.max_iterations, ws, x);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.attempts, c.attempts);
    EXPECT_EQ(r.message(), std::string(c.message));
    if (c.ok) {
      // Convergence is judged on the damped step. The retry's clamped steps never
      // shrink, so its damping reaches the 0.05 floor and it stops with up to
      // (1 − 0.05)/0.05 · 1e-7 V = 1.9e-6 V still to go.
      EXPECT_NEAR(x[0], c.expected, c.attempts == 1 ? 1e-12 : 1.9e-6);
    }
  }
}

TEST(MnaSolve, FailureLeavesTheLastAttemptsIterate) {
  const Circuit c = source_into_conductance(1e-3, 1e-6);  // 1000 V, out of reach
  Workspace ws(1);
  const std::vector<double> x0{0.0};
  std::vector<double> x{0.0};
  const SolveResult r = solve(c, x0, 60, ws, x);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.iterations, 60u + 800u);
  // The retry restarts from x0 and moves at most 0.08 V per iteration.
  EXPECT_GT(x[0], 1.0);
  EXPECT_LE(x[0], 800 * 0.08 + 1e-9);
}

TEST(MnaSolve, StartMayAliasTheResult) {
  // The retry restarts from x0, so x0 must survive the first attempt even when
  // the caller passes one buffer for both.
  const Circuit c = source_into_conductance(1e-3, 1e-3);
  Workspace ws(1);
  std::vector<double> x{0.0};
  const SolveResult r = solve(c, x, 1, ws, x);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.attempts, 2);
  EXPECT_NEAR(x[0], 1.0 / (1.0 + 1e-6), 1.9e-6);  // the retry's damped stop, as above
}

TEST(MnaSolve, NonFiniteIteratesAreNotConverged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* fact;
    Circuit circuit;
    double start;
  };
  Circuit nan_g(1, 1);
  nan_g.add_conductance(1, 0, nan);
  Circuit inf_i = source_into_conductance(inf, 1e-3);
  Circuit nan_bjt(2, 1);
  nan_bjt.add_bjt(true, 2, 1, 0, nan, 100.0, 5.0);
  const Case cases[] = {
      {"a NaN conductance", nan_g, 0.0},
      {"an infinite current source", inf_i, 0.0},
      {"a NaN saturation current", nan_bjt, 0.0},
      {"a NaN start voltage", source_into_conductance(1e-3, 1e-3), nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Workspace ws(c.circuit.nodes);
    const std::vector<double> x0(c.circuit.nodes, c.start);
    std::vector<double> x(c.circuit.nodes, 0.0);
    const SolveResult r = solve(c.circuit, x0, 60, ws, x);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "NR nekonvergovala");
    // The iteration stops before a non-finite step reaches x.
    if (std::isfinite(c.start)) {
      for (double v : x) EXPECT_EQ(v, c.start);
    }
  }
}

TEST(MnaSolve, MessageFormatsIntoACallerBuffer) {
  SolveResult r;
  r.status = NewtonStatus::Singular;
  r.column = 42;
  const std::string full = "singulárna matica v stĺpci 42";
  char buffer[64];
  const std::size_t length = r.format_message(buffer);
  EXPECT_EQ(std::string(buffer, length), full);
  char tiny[5];
  EXPECT_EQ(r.format_message(tiny), full.size());  // full length reported, text truncated
  EXPECT_EQ(std::string(tiny, 5), full.substr(0, 5));
  r.status = NewtonStatus::Converged;
  EXPECT_EQ(r.format_message(buffer), 0u);
}

TEST(MnaSolve, AllocatesNothingAfterSetup) {
  // A transistor stage rebuilt and solved per sample, with a retry and a
  // singular failure on the way, as the audio path would see them.
  Circuit c(4, 8);
  Workspace ws(4);
  std::vector<double> x(4, 0.0);
  std::vector<double> next(4, 0.0);
  auto build = [&](double drive) {
    c.clear();
    c.add_voltage_source(3, 12.0, 100.0);
    c.add_conductance(3, 1, 1.0 / 4700);
    c.add_conductance(1, 2, 1.0 / 82e3);
    c.add_bjt(true, 1, 2, 4, 3.5e-14, 300.0, 5.0);
    c.add_conductance(4, 0, 1.0 / 560);
    c.add_current_source(2, 0, drive);
  };
  build(0.0);
  ASSERT_TRUE(solve(c, x, 60, ws, x).ok());
  char text[64];
  std::size_t checked = 0;
  fusko::test::AllocGuard guard;
  for (int i = 0; i < 200; ++i) {
    build(1e-6 * std::sin(0.1 * i));
    const SolveResult r = solve(c, x, i % 50 == 0 ? 1 : 60, ws, next);
    if (r.ok()) {
      x = next;  // same size: copies in place
      ++checked;
    }
  }
  c.clear();
  c.add_conductance(1, 0, -1e-9);  // cancels gmin: singular in column 0
  const SolveResult failed = solve(c, x, 60, ws, next);
  const std::size_t length = failed.format_message(text);
  const auto counts = guard.counts();
  EXPECT_EQ(checked, 200u);
  EXPECT_GT(length, 0u);
  EXPECT_EQ(counts.total(), 0u);
}

TEST(MnaNewtonDeath, ProgrammingErrorsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Circuit c = source_into_conductance(1e-3, 1e-3);
  Workspace ws(1);
  std::vector<double> x{0.0};
  std::vector<double> two{0.0, 0.0};
  EXPECT_DEATH(newton(c, x, 10, -1.0, ws), "max_step must not be negative");
  EXPECT_DEATH(solve(c, two, 10, ws, x), "same length");
  Workspace wrong(2);
  EXPECT_DEATH(newton(c, x, 10, 1.0, wrong), "workspace sized");
  Circuit high(1, 1);
  high.add_bjt(true, 1, 2, 0, 1e-14, 100.0, 5.0);
  EXPECT_DEATH(newton(high, x, 10, 1.0, ws), "node number above");
}

}  // namespace
}  // namespace fusko::mna
