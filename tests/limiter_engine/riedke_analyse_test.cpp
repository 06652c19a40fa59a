// Pattern analysis of the sparse LU: pivot order with its tie rule, fill-in,
// the schedule and the scatter map, on small patterns worked out by hand.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "limiter_engine/riedke.hpp"
#include "limiter_engine/support/systems.hpp"

namespace fusko::riedke {
namespace {

using test_support::pattern_from_rows;
using Lists = std::vector<std::vector<Index>>;

std::vector<Index> to_vector(std::span<const Index> s) { return {s.begin(), s.end()}; }

struct Scattered {
  Index destination;
  Index source;
  bool operator==(const Scattered&) const = default;
};

struct Case {
  const char* fact;
  std::size_t n;
  std::vector<std::uint8_t> pattern;
  std::vector<std::size_t> selection;
  std::vector<Index> order;
  Lists upper;    // per internal row
  Lists targets;  // target rows per step
  std::vector<Scattered> scatter;
  std::vector<Index> fill;
};

const Case cases[] = {
    {"no unknowns selected gives an empty schedule", 2, pattern_from_rows({"xx", "xx"}), {}, {}, {}, {}, {}, {}},
    {"a diagonal-only pattern keeps natural order with no targets and no fill",
     3,
     pattern_from_rows({"x..", ".x.", "..x"}),
     {0, 1, 2},
     {0, 1, 2},
     {{}, {}, {}},
     {{}, {}, {}},
     {{0, 0}, {4, 4}, {8, 8}},
     {}},
    {"a diagonal missing from the input is still scattered",
     2,
     pattern_from_rows({"x.", ".."}),
     {0, 1},
     {0, 1},
     {{}, {}},
     {{}, {}},
     {{0, 0}, {3, 3}},
     {}},
    {"a symmetric tridiagonal pattern keeps order 0, 1, 2, 3 (0 wins the tie with 3) without fill",
     4,
     pattern_from_rows({"xx..", "xxx.", ".xxx", "..xx"}),
     {0, 1, 2, 3},
     {0, 1, 2, 3},
     {{1}, {2}, {3}, {}},
     {{1}, {2}, {3}, {}},
     {{0, 0}, {1, 1}, {4, 4}, {5, 5}, {6, 6}, {9, 9}, {10, 10}, {11, 11}, {14, 14}, {15, 15}},
     {}},
    {"an arrow pattern is ordered 1, 2, 0, 3: the hub waits until one neighbour is left, then wins the tie",
     4,
     pattern_from_rows({"xxxx", "xx..", "x.x.", "x..x"}),
     {0, 1, 2, 3},
     {1, 2, 0, 3},
     {{2}, {2}, {3}, {}},
     {{2}, {2}, {3}, {}},
     {{0, 5}, {2, 4}, {5, 10}, {6, 8}, {8, 1}, {9, 2}, {10, 0}, {11, 3}, {14, 12}, {15, 15}},
     {}},
    {"entries present only below the diagonal count towards both degrees (order 1, 0, 2)",
     3,
     pattern_from_rows({"x..", "xx.", "x.x"}),
     {0, 1, 2},
     {1, 0, 2},
     {{1}, {}, {}},
     {{}, {2}, {}},  // step 1 has a target with no columns: only its multiplier
     {{0, 4}, {1, 3}, {4, 0}, {7, 6}, {8, 8}},
     {}},
    {"unsymmetric input fills row u in every column of row v when v is eliminated",
     3,
     pattern_from_rows({"x.x", "xx.", ".xx"}),
     {0, 1, 2},
     {0, 1, 2},
     {{2}, {2}, {}},
     {{1}, {2}, {}},
     {{0, 0}, {2, 2}, {3, 3}, {4, 4}, {7, 7}, {8, 8}},
     {5}},
    {"eliminating a pivot fills along its row only: two rows below an empty pivot row stay unfilled",
     4,
     pattern_from_rows({"x...", "xx.x", "x.xx", "...x"}),
     {0, 1, 2, 3},
     {0, 1, 2, 3},
     {{}, {3}, {3}, {}},
     {{1, 2}, {}, {}, {}},
     {{0, 0}, {4, 4}, {5, 5}, {7, 7}, {8, 8}, {10, 10}, {11, 11}, {15, 15}},
     {}},
    {"a block in its own order is analysed on block-local numbers with global sources",
     4,
     pattern_from_rows({"xx..", "xxx.", ".xxx", "..xx"}),
     {3, 1, 2},
     {0, 1, 2},
     {{2}, {2}, {}},
     {{2}, {2}, {}},
     {{0, 15}, {2, 14}, {4, 5}, {5, 6}, {6, 11}, {7, 9}, {8, 10}},
     {}},
};

TEST(RiedkeAnalyse, SchedulesOfHandWorkedPatterns) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const SparseLu lu = analyse(c.n, c.pattern, c.selection);
    const std::size_t m = c.selection.size();
    ASSERT_EQ(lu.size(), m);
    EXPECT_EQ(lu.pattern_order(), c.n);
    EXPECT_EQ(to_vector(lu.order()), c.order);
    Lists upper;
    Lists targets;
    for (std::size_t i = 0; i < m; ++i) {
      upper.push_back(to_vector(lu.upper(i)));
      const EliminationStep step = lu.step(i);
      EXPECT_EQ(step.pivot, i);
      EXPECT_EQ(to_vector(step.columns), upper.back()) << "a target's columns are upper[pivot]";
      targets.push_back(to_vector(step.rows));
    }
    EXPECT_EQ(upper, c.upper);
    EXPECT_EQ(targets, c.targets);
    std::vector<Scattered> scatter;
    for (const ScatterEntry& e : lu.scatter()) scatter.push_back({e.destination, e.source});
    EXPECT_EQ(scatter, c.scatter);
    EXPECT_EQ(to_vector(lu.fill()), c.fill);
    ASSERT_EQ(lu.values().size(), m * m);
    for (const double v : lu.values()) EXPECT_EQ(v, 0.0) << "values start zero-filled";
  }
}

TEST(RiedkeAnalyse, WholeSystemIsTheSelectionOfAllUnknowns) {
  const auto pattern = pattern_from_rows({"xxxx", "xx..", "x.x.", "x..x"});
  const SparseLu whole = analyse_whole(4, pattern);
  const SparseLu all = analyse(4, pattern, std::vector<std::size_t>{0, 1, 2, 3});
  EXPECT_EQ(to_vector(whole.order()), to_vector(all.order()));
  ASSERT_EQ(whole.scatter().size(), all.scatter().size());
  for (std::size_t k = 0; k < whole.scatter().size(); ++k) {
    EXPECT_EQ(whole.scatter()[k].destination, all.scatter()[k].destination);
    EXPECT_EQ(whole.scatter()[k].source, all.scatter()[k].source);
  }

  const SparseLu empty = analyse_whole(0, {});
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.order().empty());
  EXPECT_TRUE(empty.scatter().empty());
  EXPECT_TRUE(empty.fill().empty());
  EXPECT_TRUE(empty.values().empty());
}

TEST(RiedkeAnalyseDeathTest, InvalidInputIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto pattern = pattern_from_rows({"xx", "xx"});
  const std::vector<std::size_t> outside{0, 2};
  const std::vector<std::size_t> twice{1, 1};
  EXPECT_DEATH((void)analyse(2, pattern, outside), "selection names an unknown outside the pattern");
  EXPECT_DEATH((void)analyse(2, pattern, twice), "selection names an unknown twice");
  EXPECT_DEATH((void)analyse_whole(3, pattern), "pattern must hold N\\*N entries");
}

}  // namespace
}  // namespace fusko::riedke
