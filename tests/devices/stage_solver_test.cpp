#include "devices/stage_solver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "circuit/mna.hpp"
#include "devices/stage_circuit.hpp"

namespace fusko::devices {
namespace {

// Plain Gaussian elimination with partial pivoting and row exchanges, the
// first row winning ties: the reference for the singular column and the solution.
struct Reference {
  int singular = -1;
  int pivot0 = 0;         // the row column 0 pivots on
  bool exchange1 = false;  // whether column 1 exchanges its two rows
  std::array<double, 3> x{};
};

Reference eliminate(const StageRow& r0, const StageRow& r1, const StageRow& r2) {
  double m[3][4] = {{r0.a, r0.b, r0.c, r0.r}, {r1.a, r1.b, r1.c, r1.r}, {r2.a, r2.b, r2.c, r2.r}};
  Reference out;
  for (int c = 0; c < 3; ++c) {
    int p = c;
    for (int i = c + 1; i < 3; ++i)
      if (std::fabs(m[i][c]) > std::fabs(m[p][c])) p = i;
    if (!(std::fabs(m[p][c]) >= mna::kPivotFloor)) {
      out.singular = c;
      return out;
    }
    if (c == 0) out.pivot0 = p;
    if (c == 1) out.exchange1 = p != c;
    for (int j = 0; j < 4; ++j) std::swap(m[c][j], m[p][j]);
    for (int i = c + 1; i < 3; ++i) {
      const double l = m[i][c] / m[c][c];
      for (int j = c; j < 4; ++j) m[i][j] -= l * m[c][j];
    }
  }
  for (int i = 2; i >= 0; --i) {
    double v = m[i][3];
    for (int j = i + 1; j < 3; ++j) v -= m[i][j] * out.x[static_cast<std::size_t>(j)];
    out.x[static_cast<std::size_t>(i)] = v / m[i][i];
  }
  return out;
}

// The stage's rows near its operating point (base, collector, emitter; the
// transistor at about 1 mA, gm = 0.0387 S, beside the coupling capacitor's
// 0.096 S at 96 kHz and 0.0002 S at the 5 ms settling step), and systems made
// to take every pivot order: each column-0 pivot row with and without the
// column-1 exchange, exact and one-ulp ties, and singular ones.
struct Case {
  const char* fact;
  std::array<StageRow, 3> rows;
  int singular;  // expected column, -1 for a regular system
  int pivot0 = 0;
  bool exchange1 = false;
};

constexpr double gm = 0.0387, gpi = gm / 300.0, ulp1 = 2.220446049250313e-16;

const Case cases[] = {
    {"stage at 96 kHz: the base row pivots",
     {{{0.096 + gpi, -1.22e-5, -gpi, 1e-6}, {-1.22e-5 + gm, 2.2e-4, -gm, -3e-7}, {-(gm + gpi), 0.0, 1.786e-3 + gm + gpi, 2e-8}}},
     -1, 0, false},
    {"stage while settling: the emitter row pivots",
     {{{2e-4 + gpi, -1.22e-5, -gpi, 1e-3}, {-1.22e-5 + gm, 2.2e-4, -gm, -2e-3}, {-(gm + gpi), 0.0, 1.786e-3 + gm + gpi, 5e-4}}},
     -1, 2, false},
    {"collector row pivots, no exchange in column 1",
     {{{1.0, 2.0, 0.5, 1.0}, {4.0, 1.0, 1.0, 2.0}, {2.0, 1.0, 3.0, -1.0}}},
     -1, 1, false},
    {"collector row pivots, then an exchange in column 1",
     {{{1.0, 0.1, 0.5, 1.0}, {4.0, 1.0, 1.0, 2.0}, {2.0, 3.0, 3.0, -1.0}}},
     -1, 1, true},
    {"base row pivots, then an exchange in column 1",
     {{{5.0, 1.0, 0.5, 1.0}, {1.0, 0.2, 2.0, 2.0}, {1.0, 3.0, 1.0, -1.0}}},
     -1, 0, true},
    {"emitter row pivots, then an exchange in column 1",
     {{{1.0, 3.0, 2.0, 1.0}, {2.0, 0.1, 1.0, 2.0}, {6.0, 1.0, 3.0, -1.0}}},
     -1, 2, true},
    {"emitter row pivots, no exchange in column 1",
     {{{1.0, 0.1, 2.0, 1.0}, {2.0, 3.0, 1.0, 2.0}, {6.0, 1.0, 3.0, -1.0}}},
     -1, 2, false},
    {"exact tie in column 0: the first row wins",
     {{{-2.0, 1.0, 1.0, 1.0}, {2.0, 3.0, 1.0, 2.0}, {1.0, 1.0, 4.0, -1.0}}},
     -1, 0, false},
    {"one-ulp tie in column 0: the larger wins",
     {{{-2.0, 1.0, 1.0, 1.0}, {2.0 * (1.0 + ulp1), 3.0, 1.0, 2.0}, {1.0, 1.0, 4.0, -1.0}}},
     -1, 1, false},
    {"exact tie in column 1: no exchange",
     {{{4.0, 1.0, 1.0, 1.0}, {1.0, 2.25, 2.0, 2.0}, {2.0, -1.5, 1.0, -1.0}}},
     -1, 0, false},
    {"one-ulp tie in column 1: the exchange",
     {{{4.0, 1.0, 1.0, 1.0}, {1.0, 2.25, 2.0, 2.0}, {2.0, -1.5 * (1.0 + ulp1) - 2.0 * ulp1, 1.0, -1.0}}},
     -1, 0, true},
    {"nothing in column 0", {{{0.0, 1.0, 2.0, 1.0}, {0.0, 3.0, 1.0, 1.0}, {0.0, 1.0, 1.0, 1.0}}}, 0},
    {"column 0 below the floor", {{{1e-19, 1.0, 2.0, 1.0}, {-5e-19, 3.0, 1.0, 1.0}, {0.0, 1.0, 1.0, 1.0}}}, 0},
    {"the second column follows from the first", {{{1.0, 2.0, 3.0, 1.0}, {2.0, 4.0, 7.0, 1.0}, {3.0, 6.0, 1.0, 1.0}}}, 1},
    {"two rows the same but for scale", {{{1.0, 2.0, 3.0, 1.0}, {2.0, 4.0, 6.0, 1.0}, {0.0, 1.0, 1.0, 1.0}}}, 2},
};

TEST(StageTerminalSystem, AgreesWithPartialPivotingOnEveryPivotOrder) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const Reference ref = eliminate(c.rows[0], c.rows[1], c.rows[2]);
    ASSERT_EQ(ref.singular, c.singular) << "the case does not test what it says";
    if (c.singular < 0) {
      ASSERT_EQ(ref.pivot0, c.pivot0) << "the case does not test what it says";
      ASSERT_EQ(ref.exchange1, c.exchange1) << "the case does not test what it says";
    }
    double s[3] = {-7.0, -7.0, -7.0};
    EXPECT_EQ(solve_terminal_system(c.rows[0], c.rows[1], c.rows[2], s), c.singular);
    if (c.singular >= 0) continue;
    // The condition numbers (infinity norm) here reach 2.5e3 (the stage's own
    // rows); each solve's error is a small multiple of cond·eps ≤ 6e-13 of the
    // largest component, so 4e-12 of it bounds their difference.
    const double scale = std::max({std::fabs(ref.x[0]), std::fabs(ref.x[1]), std::fabs(ref.x[2])});
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(s[i], ref.x[i], 4e-12 * scale) << "unknown " << i;
    // And the solution satisfies each row to the same order of its terms' size.
    for (const StageRow& row : c.rows) {
      const double lhs = row.a * s[0] + row.b * s[1] + row.c * s[2];
      const double size = std::fabs(row.a * s[0]) + std::fabs(row.b * s[1]) + std::fabs(row.c * s[2]) + std::fabs(row.r);
      EXPECT_NEAR(lhs, row.r, 4e-12 * size);
    }
  }
}

// Side by side, every pair of the systems above (the same and different
// pivot rows, exchanges and singular columns in the two lanes) solves each
// to the bits it has alone.
TEST(StageTerminalSystem, TwoSystemsSideBySideAreEachSolvedAsAlone) {
  for (const Case& a : cases) {
    for (const Case& b : cases) {
      SCOPED_TRACE(::testing::Message() << a.fact << " | " << b.fact);
      double alone_a[3], alone_b[3], sa[3], sb[3];
      const int singular_a = solve_terminal_system(a.rows[0], a.rows[1], a.rows[2], alone_a);
      const int singular_b = solve_terminal_system(b.rows[0], b.rows[1], b.rows[2], alone_b);
      const std::array<bool, 2> singular = solve_terminal_pair(a.rows, b.rows, sa, sb);
      ASSERT_EQ(singular[0], singular_a >= 0);
      ASSERT_EQ(singular[1], singular_b >= 0);
      for (std::size_t i = 0; i < 3; ++i) {
        if (singular_a < 0) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(sa[i]), std::bit_cast<std::uint64_t>(alone_a[i])) << "left " << i;
        }
        if (singular_b < 0) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(sb[i]), std::bit_cast<std::uint64_t>(alone_b[i])) << "right " << i;
        }
      }
    }
  }
}

// The iteration moves only the transistor's terminals and lets the other
// nodes follow them; a node that overflows while the terminals converge still
// ends the solve as not converged rather than as a solution holding an
// infinity. In the source form node 1 (the supply) does not reach the
// capsule, so a supply current of 1e308 A overflows only V(1) (the 5 ms
// settling step leaves node 1 with 0.04 S to ground: 2.5e309 V).
TEST(StageSolver, ANodeThatOverflowsWhileTheTerminalsConvergeIsNoSolution) {
  static constexpr StageTransistor transistor{3.5e-14, 300.0, 5.0};
  StageCircuit stage;
  stage.set_supply(4);
  stage.set_time_step(1.0 / 96000.0);
  const StageDrive drive = StageDrive::source(0.0, 220.0);
  ASSERT_EQ(stage.settle(drive), StageCircuit::settle_limit);
  std::array<double, StageCircuit::node_count> x0{}, x{};
  std::copy(stage.x().begin(), stage.x().end(), x0.begin());

  StageValues values = stage.values(drive, StageCircuit::settle_step);
  const mna::SolveResult sane =
      solve_stage(values, transistor, x0, StageCircuit::newton_limit, StageCircuit::tolerance, x);
  ASSERT_TRUE(sane.ok()) << "the same step without the overflow converges";

  values.source[1] = 1e308;
  const mna::SolveResult r = solve_stage(values, transistor, x0, StageCircuit::newton_limit, StageCircuit::tolerance, x);
  EXPECT_EQ(r.status, mna::NewtonStatus::NotConverged);
  EXPECT_EQ(r.attempts, 2u);
  EXPECT_TRUE(std::isinf(x[0])) << "V(1) = " << x[0];
  for (const std::size_t k : {2u, 3u, 5u}) EXPECT_TRUE(std::isfinite(x[k])) << "terminal node " << k + 1;
}

}  // namespace
}  // namespace fusko::devices
