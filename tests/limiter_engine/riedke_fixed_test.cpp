// The compiled kernels of riedke_fixed.hpp on schedules compiled in for test
// systems: the general solver's very bits in the solution, the factors and a
// solve with them; the same failure for a pivot below the floor at whichever
// step it comes; a NaN pivot passing into the solution as in the general
// solver; no solve after a failure; nothing allocated.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "limiter_engine/riedke.hpp"
#include "limiter_engine/riedke_fixed.hpp"
#include "limiter_engine/support/fixed_systems.hpp"
#include "limiter_engine/test_schedules.hpp"  // written by the build (write_test_schedules.cpp)
#include "support/alloc_guard.hpp"

namespace fusko::riedke {
namespace {

using test_support::FixedSystem;

// A test system's schedule with the kernels compiled for it.
struct Compiled {
  const FixedSystem* system;
  SparseLu lu;
  FixedKernel kernel;
};

std::vector<Compiled> compiled_systems() {
  static const std::vector<FixedSystem> systems = test_support::fixed_systems();
  std::vector<Compiled> out;
  for (std::size_t k = 0; k < systems.size(); ++k) {
    const FixedSystem& s = systems[k];
    out.push_back({&s, analyse(s.system.n, s.system.pattern, s.selection), test_schedules::kernels[k]});
  }
  return out;
}

// Equal bits, except that any NaN equals any NaN: which of two NaN operands
// an operation passes on is the processor's choice, and the product only
// tests for finiteness.
bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expect_same_bits(const std::vector<double>& compiled, const std::vector<double>& general, const char* what) {
  ASSERT_EQ(compiled.size(), general.size());
  for (std::size_t k = 0; k < general.size(); ++k) {
    EXPECT_TRUE(same_bits(compiled[k], general[k]))
        << what << " " << k << ": compiled " << compiled[k] << ", general " << general[k];
  }
}

// One factorisation and, when it succeeds, a second right-hand side solved
// with its factors, by the kernels or by the general solver.
struct Outcome {
  bool ok = false;
  std::vector<double> rhs;
  std::vector<double> values;
  std::vector<double> second;
};

Outcome run(FactorSolve factor, Solve solve, SparseLu& lu, const std::vector<double>& jacobian,
            std::vector<double> rhs, std::vector<double> second) {
  std::vector<double> scratch(rhs.size());
  Outcome o;
  o.ok = factor(lu, jacobian, rhs, scratch);
  if (o.ok) solve(lu, second, scratch);
  o.rhs = rhs;
  o.values.assign(lu.values().begin(), lu.values().end());
  o.second = second;
  return o;
}

// The kernels on a SparseLu of their own (kept across calls, so stale fill
// is there to leak) against the general solver on a fresh one.
void expect_general_bits(Compiled& c, const std::vector<double>& jacobian, const std::vector<double>& rhs,
                         const std::vector<double>& second) {
  SparseLu fresh = analyse(c.system->system.n, c.system->system.pattern, c.system->selection);
  const Outcome general = run(&factor_solve, &solve, fresh, jacobian, rhs, second);
  const Outcome compiled = run(c.kernel.factor, c.kernel.solve, c.lu, jacobian, rhs, second);
  ASSERT_EQ(compiled.ok, general.ok);
  expect_same_bits(compiled.rhs, general.rhs, "solution");
  if (!general.ok) {
    EXPECT_EQ(compiled.rhs, rhs) << "a failed factorisation leaves the right-hand side as it was";
    return;
  }
  expect_same_bits(compiled.values, general.values, "factor");
  expect_same_bits(compiled.second, general.second, "second solution");
  // The general solve on the kernel's factors reads the stored reciprocals too.
  std::vector<double> third = second;
  std::vector<double> scratch(third.size());
  solve(c.lu, third, scratch);
  expect_same_bits(third, general.second, "general solve with the kernel's factors");
}

// Random values of mixed scale at the pattern's positions and every diagonal
// (the diagonals large enough for the fixed pivot order), NaN elsewhere, so
// that a kernel reading a position outside its schedule shows in the result.
std::vector<double> mixed_scale_jacobian(const test_support::System& s, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  std::vector<double> jac(s.n * s.n, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t r = 0; r < s.n; ++r) {
    for (std::size_t c = 0; c < s.n; ++c) {
      const double scale = std::pow(10.0, 3.0 * entry(rng));
      if (r == c) {
        jac[r * s.n + c] = 10.0 * scale;
      } else if (s.pattern[r * s.n + c] != 0) {
        jac[r * s.n + c] = entry(rng) * scale;
      }
    }
  }
  return jac;
}

std::vector<double> random_vector(std::size_t m, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  std::vector<double> v(m);
  for (double& x : v) x = entry(rng) * std::pow(10.0, 3.0 * entry(rng));
  return v;
}

// Jacobian position of the diagonal of internal pivot i.
std::size_t diagonal_source(const SparseLu& lu, std::size_t i) {
  for (const ScatterEntry& e : lu.scatter()) {
    if (e.destination == i * lu.size() + i) return e.source;
  }
  ADD_FAILURE() << "no scatter entry for diagonal " << i;
  return 0;
}

// Whether some step updates the diagonal of internal pivot k.
bool diagonal_updated(const SparseLu& lu, std::size_t k) {
  for (std::size_t i = 0; i < k; ++i) {
    const EliminationStep step = lu.step(i);
    const bool row = std::find(step.rows.begin(), step.rows.end(), k) != step.rows.end();
    if (row && std::find(step.columns.begin(), step.columns.end(), k) != step.columns.end()) return true;
  }
  return false;
}

// Small integers at the pattern's positions and diagonals chosen so that
// every pivot is exactly 1: the elimination is then exact, and pivot k is
// a(k, k) - d(k) with d(k) an integer that does not depend on a(k, k).
// `reduction[k]` receives d(k).
std::vector<double> unit_pivot_jacobian(const Compiled& c, std::vector<double>& reduction) {
  const test_support::System& s = c.system->system;
  const std::size_t m = c.lu.size();
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int> small(-2, 2);
  std::vector<double> jac(s.n * s.n, 0.0);
  for (std::size_t p = 0; p < jac.size(); ++p) {
    if (s.pattern[p] != 0) jac[p] = static_cast<double>(small(rng));
  }
  constexpr double start = 1024.0;  // later pivots stay far from zero while earlier ones are set
  for (std::size_t i = 0; i < m; ++i) jac[diagonal_source(c.lu, i)] = start;
  reduction.assign(m, 0.0);
  for (std::size_t k = 0; k < m; ++k) {
    SparseLu lu = c.lu;
    std::vector<double> rhs(m, 0.0), scratch(m);
    EXPECT_TRUE(factor_solve(lu, jac, rhs, scratch)) << "pivot " << k;
    reduction[k] = start - lu.values()[k * m + k];
    jac[diagonal_source(c.lu, k)] = reduction[k] + 1.0;
  }
  return jac;
}

TEST(RiedkeFixed, EveryTestSystemHasTheScheduleCompiledForIt) {
  for (const Compiled& c : compiled_systems()) {
    SCOPED_TRACE(c.system->name);
    EXPECT_TRUE(c.kernel.matches(c.lu));
    EXPECT_EQ(choose_kernels(c.lu, test_schedules::kernels).factor, c.kernel.factor);
  }
  // A schedule of another pattern matches none of them.
  const SparseLu other = analyse_whole(3, test_support::pattern_from_rows({"xx.", "xxx", ".xx"}));
  EXPECT_EQ(choose_kernels(other, test_schedules::kernels).factor, &factor_solve);
  EXPECT_EQ(choose_kernels(other, test_schedules::kernels).solve, &solve);
}

TEST(RiedkeFixed, ComputesTheGeneralSolversBits) {
  std::mt19937_64 rng(31);
  for (Compiled& c : compiled_systems()) {
    const std::size_t m = c.lu.size();
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(testing::Message() << c.system->name << ", trial " << trial);
      expect_general_bits(c, mixed_scale_jacobian(c.system->system, rng), random_vector(m, rng),
                          random_vector(m, rng));
    }
  }
}

TEST(RiedkeFixed, APivotBelowTheFloorFailsAtWhicheverStepItComes) {
  for (Compiled& c : compiled_systems()) {
    const std::size_t m = c.lu.size();
    std::vector<double> reduction;
    const std::vector<double> unit = unit_pivot_jacobian(c, reduction);
    const std::vector<double> rhs(m, 1.0);
    for (std::size_t k = 0; k < m; ++k) {
      // Pivot k is exactly the amount added to d(k) where that is exact:
      // zero always; magnitudes near the floor only where no step updates
      // the diagonal (d(k) = 0 without any subtraction). An accepted tiny
      // pivot with targets would blow the later pivots up, so it is tried
      // only where its step has none.
      struct Case {
        double added;
        bool succeeds;
      };
      std::vector<Case> cases{{0.0, false}, {1.0, true}};
      if (!diagonal_updated(c.lu, k)) {
        cases.insert(cases.end(), {{1e-301, false}, {-1e-301, false}});
        if (c.lu.step(k).rows.empty()) cases.push_back({1e-299, true});
      }
      for (const Case& pc : cases) {
        SCOPED_TRACE(testing::Message() << c.system->name << ", pivot " << k << " = " << pc.added);
        std::vector<double> jac = unit;
        jac[diagonal_source(c.lu, k)] = reduction[k] + pc.added;
        SparseLu fresh = c.lu;
        std::vector<double> general = rhs, scratch(m);
        ASSERT_EQ(factor_solve(fresh, jac, general, scratch), pc.succeeds);
        expect_general_bits(c, jac, rhs, rhs);
      }
    }
  }
}

TEST(RiedkeFixed, ANanPivotPassesIntoTheSolutionAtWhicheverStepItComes) {
  for (Compiled& c : compiled_systems()) {
    const std::size_t m = c.lu.size();
    std::vector<double> reduction;
    std::vector<double> jac = unit_pivot_jacobian(c, reduction);
    const std::vector<double> rhs(m, 1.0);
    for (std::size_t k = 0; k < m; ++k) {
      SCOPED_TRACE(testing::Message() << c.system->name << ", pivot " << k);
      std::vector<double> nan_jac = jac;
      nan_jac[diagonal_source(c.lu, k)] = std::numeric_limits<double>::quiet_NaN();
      std::vector<double> solution = rhs, scratch(m);
      ASSERT_TRUE(c.kernel.factor(c.lu, nan_jac, solution, scratch));
      EXPECT_TRUE(std::isnan(solution[c.lu.order()[k]])) << "the unknown of the NaN pivot";
      expect_general_bits(c, nan_jac, rhs, rhs);
    }
  }
}

// Positions of the system's Jacobian its kernels take as stable, and the others it reads.
struct Inputs {
  std::vector<std::size_t> stable, varying;
};
Inputs inputs(const Compiled& c) {
  const std::vector<bool> flags = test_support::stable_entries(*c.system, c.lu);
  Inputs in;
  for (std::size_t e = 0; e < flags.size(); ++e) (flags[e] ? in.stable : in.varying).push_back(c.lu.scatter()[e].source);
  return in;
}

TEST(RiedkeFixed, WhatDerivesFromUnchangedStableEntriesIsTheLastFactorisations) {
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  for (Compiled& c : compiled_systems()) {
    const std::size_t m = c.lu.size();
    const Inputs in = inputs(c);
    if (in.stable.empty()) continue;
    std::vector<double> jac = mixed_scale_jacobian(c.system->system, rng);
    for (int call = 0; call < 40; ++call) {
      SCOPED_TRACE(testing::Message() << c.system->name << ", call " << call);
      // Mostly the varying entries change, as a nonlinear circuit's do
      // between iterations; now and then a stable one, or none at all.
      if (call % 8 == 5) {
        jac[in.stable[static_cast<std::size_t>(call) % in.stable.size()]] *= 1.5;
      } else if (call % 8 != 6) {
        for (const std::size_t p : in.varying) jac[p] *= 1.0 + 0.1 * entry(rng);
      }
      expect_general_bits(c, jac, random_vector(m, rng), random_vector(m, rng));
    }
  }
}

TEST(RiedkeFixed, AFailureOrTheGeneralSolverInBetweenLeavesNothingToTakeOver) {
  std::mt19937_64 rng(43);
  for (Compiled& c : compiled_systems()) {
    const std::size_t m = c.lu.size();
    const Inputs in = inputs(c);
    if (in.stable.empty() || in.varying.empty()) continue;
    SCOPED_TRACE(c.system->name);
    std::vector<double> reduction;
    const std::vector<double> unit = unit_pivot_jacobian(c, reduction);
    const std::vector<double> rhs = random_vector(m, rng);
    std::vector<double> out = rhs, scratch(m);
    ASSERT_TRUE(c.kernel.factor(c.lu, unit, out, scratch));
    // The general solver's factors of another Jacobian, then the kernel on
    // the first one again: nothing of the first may be taken from the factors.
    const std::vector<double> other = mixed_scale_jacobian(c.system->system, rng);
    ASSERT_TRUE(factor_solve(c.lu, other, out = rhs, scratch));
    expect_general_bits(c, unit, rhs, rhs);
    // A varying pivot that fails after the stable part was taken over, then
    // the same stable part again.
    const std::size_t last = diagonal_source(c.lu, m - 1);
    std::vector<double> failing = unit;
    failing[last] = reduction[m - 1];
    expect_general_bits(c, failing, rhs, rhs);
    expect_general_bits(c, unit, rhs, rhs);
  }
}

TEST(RiedkeFixed, WhatWasComputedInAnotherFloatingPointModeIsNotTakenOver) {
  for (Compiled& c : compiled_systems()) {
    const std::size_t m = c.lu.size();
    const Inputs in = inputs(c);
    if (in.stable.empty() || m < 2) continue;
    SCOPED_TRACE(c.system->name);
    std::vector<double> reduction;
    std::vector<double> jac = unit_pivot_jacobian(c, reduction);
    // A denormal stable input of a multiplier under a stable pivot: the
    // multiplier is zero when denormals are flushed, the input otherwise.
    const std::vector<bool> flags = test_support::stable_entries(*c.system, c.lu);
    bool placed = false;
    for (std::size_t e = 0; e < flags.size() && !placed; ++e) {
      const std::size_t row = c.lu.scatter()[e].destination / m, column = c.lu.scatter()[e].destination % m;
      const bool stable_pivot = flags[static_cast<std::size_t>(
          std::find_if(c.lu.scatter().begin(), c.lu.scatter().end(),
                       [&](const ScatterEntry& d) { return d.destination == column * m + column; }) -
          c.lu.scatter().begin())];
      if (flags[e] && row > column && stable_pivot && !diagonal_updated(c.lu, column)) {
        jac[c.lu.scatter()[e].source] = 1e-310;
        placed = true;
      }
    }
    if (!placed) continue;
    const std::vector<double> rhs(m, 1.0);
    const unsigned mode = _mm_getcsr();
    expect_general_bits(c, jac, rhs, rhs);
    _mm_setcsr(mode | 0x8040u);  // flush to zero, denormals are zero
    expect_general_bits(c, jac, rhs, rhs);
    _mm_setcsr(mode);
    expect_general_bits(c, jac, rhs, rhs);
  }
}

TEST(RiedkeFixedDeathTest, NoSolveWithTheFactorsOfAFailedFactorisation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (Compiled& c : compiled_systems()) {
    const std::size_t m = c.lu.size();
    if (m == 0) continue;
    SCOPED_TRACE(c.system->name);
    std::vector<double> reduction;
    std::vector<double> jac = unit_pivot_jacobian(c, reduction);
    std::vector<double> rhs(m, 1.0), scratch(m);
    ASSERT_TRUE(c.kernel.factor(c.lu, jac, rhs, scratch));
    // The last pivot fails after every multiplier and row of U has been stored.
    jac[diagonal_source(c.lu, m - 1)] = reduction[m - 1];
    ASSERT_FALSE(c.kernel.factor(c.lu, jac, rhs, scratch));
    EXPECT_DEATH(c.kernel.solve(c.lu, rhs, scratch), "no factors of a successful factor_solve");
  }
}

TEST(RiedkeFixed, FactorisationAndSolveAllocateNothing) {
  std::vector<Compiled> systems = compiled_systems();
  std::mt19937_64 rng(8);
  struct Prepared {
    std::vector<double> jacobian, singular, rhs, scratch;
  };
  std::vector<Prepared> prepared;
  for (const Compiled& c : systems) {
    Prepared p;
    p.jacobian = mixed_scale_jacobian(c.system->system, rng);
    p.singular = p.jacobian;
    if (c.lu.size() > 0) p.singular[diagonal_source(c.lu, 0)] = 0.0;
    p.rhs.assign(c.lu.size(), 1.0);
    p.scratch.assign(c.lu.size(), 0.0);
    prepared.push_back(std::move(p));
  }
  std::size_t successes = 0;
  {
    test::AllocGuard guard;
    for (std::size_t k = 0; k < systems.size(); ++k) {
      Compiled& c = systems[k];
      Prepared& p = prepared[k];
      for (int n = 0; n < 10; ++n) {
        successes += c.kernel.factor(c.lu, p.jacobian, p.rhs, p.scratch) ? 1 : 0;
        c.kernel.solve(c.lu, p.rhs, p.scratch);
        successes += c.kernel.factor(c.lu, p.singular, p.rhs, p.scratch) ? 1 : 0;
      }
    }
    EXPECT_EQ(guard.counts().total(), 0u);
  }
  // The empty system has no pivot to make singular and succeeds both times.
  EXPECT_EQ(successes, 10 * (systems.size() + 1));
}

}  // namespace
}  // namespace fusko::riedke
