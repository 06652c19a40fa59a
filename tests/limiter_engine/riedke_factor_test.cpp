// Numeric phase of the sparse LU: results of small systems, the pivot check,
// failure leaving the right-hand side alone, reuse of the factors, stale
// fill-in, the allocation-free per-iteration path and misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "limiter_engine/riedke.hpp"
#include "limiter_engine/support/systems.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::riedke {
namespace {

using test_support::all_unknowns;
using test_support::pattern_from_rows;

struct Case {
  const char* fact;
  std::size_t n;
  std::vector<std::uint8_t> pattern;
  std::vector<double> jacobian;
  std::vector<double> rhs;
  bool succeeds;
  std::vector<double> solution;  // when it succeeds
  double tolerance;              // absolute, per entry
};

const double kTiny = 1e-299;

const Case cases[] = {
    {"an empty system has nothing to factor and succeeds", 0, {}, {}, {}, true, {}, 0.0},
    // One correctly rounded division of exactly representable numbers.
    {"a 1x1 system 2 x = 4 gives 2", 1, pattern_from_rows({"x"}), {2.0}, {4.0}, true, {2.0}, 0.0},
    {"a pivot of 1e-299 is a normal number and is accepted", 1, pattern_from_rows({"x"}), {kTiny}, {2.0 * kTiny},
     true, {2.0}, 0.0},
    {"a pivot of 1e-301 is rejected", 1, pattern_from_rows({"x"}), {1e-301}, {1.0}, false, {}, 0.0},
    {"[[0, 1], [1, 0]] fails at its first pivot although regular: rows are never exchanged", 2,
     pattern_from_rows({"xx", "xx"}), {0.0, 1.0, 1.0, 0.0}, {1.0, 2.0}, false, {}, 0.0},
    {"a pivot that elimination cancels to zero fails after forward substitution began", 2,
     pattern_from_rows({"xx", "xx"}), {1.0, 1.0, 1.0, 1.0}, {1.0, 2.0}, false, {}, 0.0},
    {"the last pivot is checked although its step has no targets", 2, pattern_from_rows({"x.", ".x"}),
     {1.0, 0.0, 0.0, 0.0}, {1.0, 2.0}, false, {}, 0.0},
    // Two exact divisions.
    {"a diagonal missing from the input pattern is read from the Jacobian", 2, pattern_from_rows({"x.", ".."}),
     {2.0, 0.0, 0.0, 4.0}, {2.0, 8.0}, true, {1.0, 2.0}, 0.0},
    // Condition number below 10 and entries of order 1: a few rounding errors of 2.2e-16 each.
    {"an arrow system is solved in its fill-free order", 4, pattern_from_rows({"xxxx", "xx..", "x.x.", "x..x"}),
     {4.0, 1.0, 1.0, 1.0, 1.0, 2.0, 0.0, 0.0, 1.0, 0.0, 2.0, 0.0, 1.0, 0.0, 0.0, 2.0}, {13.0, 5.0, 7.0, 9.0}, true,
     {1.0, 2.0, 3.0, 4.0}, 1e-14},
    {"an unsymmetric system with fill-in is solved", 3, pattern_from_rows({"x.x", "xx.", ".xx"}),
     {3.0, 0.0, 1.0, 1.0, 3.0, 0.0, 0.0, 1.0, 3.0}, {6.0, 7.0, 11.0}, true, {1.0, 2.0, 3.0}, 1e-14},
};

TEST(RiedkeFactorSolve, SmallSystems) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    SparseLu lu = analyse_whole(c.n, c.pattern);
    std::vector<double> rhs = c.rhs;
    std::vector<double> scratch(c.n, -7.0);
    ASSERT_EQ(factor_solve(lu, c.jacobian, rhs, scratch), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(rhs, c.rhs) << "a failed factorisation leaves the right-hand side as it was";
      continue;
    }
    for (std::size_t k = 0; k < c.n; ++k) EXPECT_NEAR(rhs[k], c.solution[k], c.tolerance) << "entry " << k;
    std::vector<double> again = c.rhs;
    solve(lu, again, scratch);
    for (std::size_t k = 0; k < c.n; ++k) EXPECT_NEAR(again[k], c.solution[k], c.tolerance) << "solve, entry " << k;
  }
}

TEST(RiedkeFactorSolve, NanPivotIsLeftToTheCallersFiniteCheck) {
  SparseLu lu = analyse_whole(2, pattern_from_rows({"x.", ".x"}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> rhs{1.0, 4.0};
  std::vector<double> scratch(2);
  ASSERT_TRUE(factor_solve(lu, std::vector<double>{nan, 0.0, 0.0, 2.0}, rhs, scratch));
  EXPECT_TRUE(std::isnan(rhs[0]));
  EXPECT_EQ(rhs[1], 2.0);
}

TEST(RiedkeFactorSolve, SolveWithStoredFactorsReproducesFactorSolve) {
  std::mt19937_64 rng(20240501);
  const test_support::System s = test_support::limiter_like_system(rng, 20, 32, 6);
  SparseLu lu = analyse_whole(s.n, s.pattern);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> rhs(s.n);
  for (double& v : rhs) v = value(rng);
  std::vector<double> by_factor = rhs;
  std::vector<double> by_solve = rhs;
  std::vector<double> scratch(s.n);
  ASSERT_TRUE(factor_solve(lu, s.jacobian, by_factor, scratch));
  solve(lu, by_solve, scratch);
  // The same multiplications and subtractions in the same order; 4 ulps leave
  // room for the compiler contracting the two loops differently.
  for (std::size_t k = 0; k < s.n; ++k) EXPECT_DOUBLE_EQ(by_solve[k], by_factor[k]) << "entry " << k;
}

TEST(RiedkeFactorSolve, StaleFillFromAnEarlierFactorisationDoesNotLeak) {
  std::mt19937_64 rng(77);
  const test_support::System s = test_support::limiter_like_system(rng, 20, 32, 6);
  test_support::System earlier = s;
  for (double& v : earlier.jacobian) v = 1e3 * v + 5.0;  // very different factors

  SparseLu reused = analyse_whole(s.n, s.pattern);
  ASSERT_FALSE(reused.fill().empty()) << "the pattern must produce fill-in for this test to mean anything";
  std::vector<double> scratch(s.n);
  std::vector<double> first(s.n, 1.0);
  ASSERT_TRUE(factor_solve(reused, earlier.jacobian, first, scratch));
  bool stale = false;
  for (const Index p : reused.fill()) stale = stale || reused.values()[p] != 0.0;
  ASSERT_TRUE(stale) << "the earlier factorisation must leave non-zero values in fill positions";

  SparseLu fresh = analyse_whole(s.n, s.pattern);
  std::vector<double> from_reused(s.n, 1.0);
  std::vector<double> from_fresh(s.n, 1.0);
  ASSERT_TRUE(factor_solve(reused, s.jacobian, from_reused, scratch));
  ASSERT_TRUE(factor_solve(fresh, s.jacobian, from_fresh, scratch));
  // Same code on the same numbers: bit-identical unless stale values leak in.
  EXPECT_EQ(from_reused, from_fresh);
}

TEST(RiedkeFactorSolve, FactorsAgainAfterAFailure) {
  SparseLu lu = analyse_whole(2, pattern_from_rows({"xx", "xx"}));
  std::vector<double> scratch(2);
  std::vector<double> rhs{3.0, 3.0};
  ASSERT_FALSE(factor_solve(lu, std::vector<double>{1.0, 1.0, 1.0, 1.0}, rhs, scratch));
  ASSERT_TRUE(factor_solve(lu, std::vector<double>{2.0, 1.0, 1.0, 2.0}, rhs, scratch));
  // 2x + y = 3, x + 2y = 3: exact in binary (multiplier 0.5, pivots 2 and 1.5).
  EXPECT_EQ(rhs, (std::vector<double>{1.0, 1.0}));
  std::vector<double> other{3.0, 0.0};
  solve(lu, other, scratch);
  EXPECT_EQ(other, (std::vector<double>{2.0, -1.0}));
}

TEST(RiedkeFactorSolve, LongerVectorsAreUsedOnlyInTheirFirstEntries) {
  // A block of unknowns 2 and 0 of a 3-unknown system, with vectors of length N.
  const auto pattern = pattern_from_rows({"x.x", ".x.", "x.x"});
  SparseLu lu = analyse(3, pattern, std::vector<std::size_t>{2, 0});
  const std::vector<double> jacobian{4.0, 0.0, 1.0, 0.0, 9.0, 0.0, 1.0, 0.0, 2.0};
  // Block-local: [[2, 1], [1, 4]] (unknown 2 first); x = [1, 2] gives [4, 9].
  std::vector<double> rhs{4.0, 9.0, 123.0};
  std::vector<double> scratch(3, 0.0);
  ASSERT_TRUE(factor_solve(lu, jacobian, rhs, scratch));
  // Condition number below 3: a few rounding errors of 2.2e-16.
  EXPECT_NEAR(rhs[0], 1.0, 1e-15);
  EXPECT_NEAR(rhs[1], 2.0, 1e-15);
  EXPECT_EQ(rhs[2], 123.0);
}

TEST(RiedkeFactorSolve, PerIterationPathAllocatesNothing) {
  std::mt19937_64 rng(5);
  const test_support::System s = test_support::limiter_like_system(rng, 20, 32, 6);
  SparseLu lu = analyse_whole(s.n, s.pattern);
  const std::vector<std::size_t> block{3, 17, 8, 0, 11};
  SparseLu block_lu = analyse(s.n, s.pattern, block);
  std::vector<double> singular = s.jacobian;
  for (std::size_t k = 0; k < s.n; ++k) singular[k * s.n + k] = 0.0;
  std::vector<double> rhs(s.n, 1.0);
  std::vector<double> scratch(s.n);
  std::size_t successes = 0;
  {
    test::AllocGuard guard;
    for (int k = 0; k < 100; ++k) {
      std::fill(rhs.begin(), rhs.end(), 1.0);
      successes += factor_solve(lu, s.jacobian, rhs, scratch) ? 1 : 0;
      solve(lu, rhs, scratch);
      successes += factor_solve(block_lu, s.jacobian, rhs, scratch) ? 1 : 0;
      solve(block_lu, rhs, scratch);
      successes += factor_solve(lu, singular, rhs, scratch) ? 1 : 0;
    }
    EXPECT_EQ(guard.counts().total(), 0u);
  }
  EXPECT_EQ(successes, 200u) << "the singular Jacobian must fail, the others succeed";
}

TEST(RiedkeFactorSolveDeathTest, MisuseIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto pattern = pattern_from_rows({"xx", "xx"});
  const std::vector<double> jacobian{2.0, 1.0, 1.0, 2.0};
  std::vector<double> two(2, 1.0);
  std::vector<double> one(1, 1.0);
  {
    SparseLu lu = analyse_whole(2, pattern);
    EXPECT_DEATH((void)factor_solve(lu, std::vector<double>(3, 1.0), two, two), "Jacobian must hold N\\*N");
    EXPECT_DEATH((void)factor_solve(lu, jacobian, one, two), "right-hand side shorter");
    EXPECT_DEATH((void)factor_solve(lu, jacobian, two, one), "scratch shorter");
    EXPECT_DEATH(solve(lu, two, two), "no factors of a successful factor_solve");
  }
  {
    SparseLu lu = analyse_whole(2, pattern);
    ASSERT_TRUE(factor_solve(lu, jacobian, two, two));
    EXPECT_DEATH(solve(lu, one, two), "right-hand side shorter");
    EXPECT_DEATH(solve(lu, two, one), "scratch shorter");
    ASSERT_FALSE(factor_solve(lu, std::vector<double>(4, 1.0), two, two));
    EXPECT_DEATH(solve(lu, two, two), "no factors of a successful factor_solve");
  }
}

}  // namespace
}  // namespace fusko::riedke
