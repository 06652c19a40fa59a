// Random sparse, diagonally dominant systems and random blocks of them: the
// schedule keeps its structural invariants, and the sparse factorisation and
// solve agree with a dense LU with partial pivoting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "limiter_engine/riedke.hpp"
#include "limiter_engine/support/dense_lu.hpp"
#include "limiter_engine/support/systems.hpp"

namespace fusko::riedke {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// Every structural promise of the schedule, checked against the input pattern.
void expect_schedule_invariants(const SparseLu& lu, const test_support::System& s,
                                const std::vector<std::size_t>& sel) {
  const std::size_t m = sel.size();
  ASSERT_EQ(lu.size(), m);
  ASSERT_EQ(lu.values().size(), m * m);

  std::vector<Index> sorted(lu.order().begin(), lu.order().end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<Index> identity(m);
  std::iota(identity.begin(), identity.end(), Index{0});
  ASSERT_EQ(sorted, identity) << "order is a permutation of the block";

  // Positions the numeric phase reads or writes must be scattered or filled,
  // so that no structural zero is ever touched; and conversely every stored
  // off-diagonal position belongs to some step's targets or upper list.
  std::set<std::size_t> touched;
  for (std::size_t i = 0; i < m; ++i) {
    const EliminationStep step = lu.step(i);
    EXPECT_EQ(step.pivot, i);
    const auto upper = lu.upper(i);
    ASSERT_TRUE(std::equal(step.columns.begin(), step.columns.end(), upper.begin(), upper.end()));
    for (std::size_t k = 0; k < upper.size(); ++k) {
      EXPECT_GT(upper[k], i);
      if (k > 0) {
        EXPECT_GT(upper[k], upper[k - 1]) << "upper ascending";
      }
      touched.insert(i * m + upper[k]);
    }
    for (std::size_t k = 0; k < step.rows.size(); ++k) {
      const std::size_t r = step.rows[k];
      EXPECT_GT(r, i);
      if (k > 0) {
        EXPECT_GT(step.rows[k], step.rows[k - 1]) << "targets in ascending row order";
      }
      touched.insert(r * m + i);
      for (const Index j : upper) touched.insert(r * m + j);
    }
  }

  std::set<std::size_t> stored;
  std::size_t input_entries = 0;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t r = sel[lu.order()[i]];
      const std::size_t c = sel[lu.order()[j]];
      if (i == j || s.pattern[r * s.n + c] != 0) ++input_entries;
    }
  }
  ASSERT_EQ(lu.scatter().size(), input_entries) << "scatter holds the input entries and every diagonal";
  for (std::size_t k = 0; k < lu.scatter().size(); ++k) {
    const ScatterEntry e = lu.scatter()[k];
    if (k > 0) {
      EXPECT_GT(e.destination, lu.scatter()[k - 1].destination) << "scatter row by row";
    }
    const std::size_t i = e.destination / m;
    const std::size_t j = e.destination % m;
    const std::size_t source = sel[lu.order()[i]] * s.n + sel[lu.order()[j]];
    EXPECT_EQ(e.source, source) << "destination " << e.destination;
    EXPECT_TRUE(i == j || s.pattern[source] != 0);
    stored.insert(e.destination);
  }
  for (std::size_t k = 0; k < lu.fill().size(); ++k) {
    const std::size_t p = lu.fill()[k];
    if (k > 0) {
      EXPECT_GT(p, std::size_t{lu.fill()[k - 1]}) << "fill ascending";
    }
    EXPECT_TRUE(stored.insert(p).second) << "fill position " << p << " is also scattered";
  }
  for (const std::size_t p : touched) EXPECT_TRUE(stored.count(p) == 1) << "touched structural zero " << p;
  for (const std::size_t p : stored) {
    EXPECT_TRUE(p / m == p % m || touched.count(p) == 1) << "stored position " << p << " outside the schedule";
  }
}

// Upper bound of the infinity-norm condition number of a strictly row-dominant
// A, by Varah: ||A^-1|| <= 1 / min_i (|a_ii| - sum_j |a_ij|).
double condition_bound(const std::vector<double>& a, std::size_t m) {
  double norm = 0.0;
  double margin = std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; r < m; ++r) {
    double off = 0.0;
    for (std::size_t c = 0; c < m; ++c) {
      if (c != r) off += std::abs(a[r * m + c]);
    }
    norm = std::max(norm, off + std::abs(a[r * m + r]));
    margin = std::min(margin, std::abs(a[r * m + r]) - off);
  }
  return m == 0 ? 1.0 : norm / margin;
}

double relative_difference(const std::vector<double>& x, const std::vector<double>& reference) {
  double diff = 0.0;
  double size = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    diff = std::max(diff, std::abs(x[k] - reference[k]));
    size = std::max(size, std::abs(reference[k]));
  }
  return size == 0.0 ? diff : diff / size;
}

TEST(RiedkeProperty, RandomDominantSystemsAgreeWithDenseLu) {
  constexpr int kSystems = 400;
  std::size_t fill_total = 0;
  std::size_t blocks = 0;
  for (int index = 0; index < kSystems; ++index) {
    std::mt19937_64 rng(0x5eed0000u + static_cast<unsigned>(index));
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 32)(rng);
    const double density = std::uniform_real_distribution<double>(0.02, 0.4)(rng);
    const double mirrored = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    const test_support::System s = test_support::random_dominant_system(rng, n, density, mirrored, 0.1);

    std::vector<std::size_t> sel = test_support::all_unknowns(n);
    std::shuffle(sel.begin(), sel.end(), rng);
    const bool whole = index % 4 == 0;
    if (whole) {
      std::sort(sel.begin(), sel.end());
    } else {
      sel.resize(std::uniform_int_distribution<std::size_t>(1, n)(rng));
      ++blocks;
    }
    const std::size_t m = sel.size();
    SCOPED_TRACE(testing::Message() << "system " << index << ": N = " << n << ", m = " << m
                                    << ", density = " << density);

    SparseLu lu = whole ? analyse_whole(n, s.pattern) : analyse(n, s.pattern, sel);
    expect_schedule_invariants(lu, s, sel);
    fill_total += lu.fill().size();

    const std::vector<double> block = test_support::gather_block(s, sel);
    test_support::DenseLu dense(m);
    ASSERT_TRUE(dense.factor(block));

    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> scratch(m);
    // Factor a different Jacobian of the same pattern first, so that fill
    // positions hold stale values when the real factorisation starts.
    test_support::System other = s;
    for (double& v : other.jacobian) v = 3.0 * v - 1.0;
    std::vector<double> ignored(m, 1.0);
    (void)factor_solve(lu, other.jacobian, ignored, scratch);

    std::vector<double> b(m);
    for (double& v : b) v = value(rng);
    std::vector<double> reference = b;
    dense.solve(reference);
    std::vector<double> x = b;
    ASSERT_TRUE(factor_solve(lu, s.jacobian, x, scratch));

    // Both eliminations are backward stable here (row dominance keeps the
    // growth factor at most 2), so each solution's relative error is about
    // condition * m * eps at most; allow twice that per solver.
    const double tolerance = 4.0 * static_cast<double>(m) * kEps * condition_bound(block, m);
    EXPECT_LE(relative_difference(x, reference), tolerance) << "factor_solve";

    std::vector<double> b2(m);
    for (double& v : b2) v = value(rng);
    std::vector<double> reference2 = b2;
    dense.solve(reference2);
    solve(lu, b2, scratch);
    EXPECT_LE(relative_difference(b2, reference2), tolerance) << "solve with stored factors";
  }
  EXPECT_GT(fill_total, 0u) << "the random patterns must exercise fill-in";
  EXPECT_GT(blocks, 0u);
}

}  // namespace
}  // namespace fusko::riedke
