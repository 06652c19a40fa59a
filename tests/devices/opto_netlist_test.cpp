// The opto limiter's unknowns and solve sets, with the dividers fixed and free.
#include "devices/opto_netlist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "devices/limiter_config.hpp"

namespace fusko::devices::opto {
namespace {

using Set = std::vector<std::size_t>;

TEST(OptoNetlist, UnknownsFollowTheNodeOrderThenTheInternals) {
  struct Case {
    const char* fact;
    bool fixed;
    std::size_t n;
    std::vector<int> of_node;  // 25 entries, −1 known
    std::size_t first_internal;
    Set audio, sense_block, driver, reduced;
  };
  const Case cases[] = {
      {"fixed dividers: 15 nodes and 5 internals, N = 20",
       true,
       20,
       {-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, -1, -1, 4, 5, 6, 7, 8, 9, 10, -1, -1, 11, 12, 13, 14},
       15,
       {0, 6, 8, 7, 9, 10, 16, 19},
       {12, 11},
       {3, 1, 13, 4, 2, 14, 5, 15, 17, 18},
       {0, 6, 7, 8, 9, 10, 11, 12, 16, 18, 19}},
      {"free dividers: nodes 10, 11, 19, 20 join in node order, N = 24",
       false,
       24,
       {-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       19,
       {0, 8, 10, 9, 11, 12, 20, 23},
       {16, 15, 5, 4, 13, 14},
       {3, 1, 17, 6, 2, 18, 7, 19, 21, 22},
       {0, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 22, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    LimiterConfig config;
    config.fixed_dividers = c.fixed;
    const Netlist net = make_netlist(config);
    ASSERT_EQ(net.unknowns, c.n);
    for (std::size_t node = 0; node < node_count; ++node) EXPECT_EQ(net.unknown_of_node[node], c.of_node[node]) << node;
    // Internals in list order: indicator LED, op-amp A, photocell vj and x, op-amp B.
    EXPECT_EQ(net.first_internal[indicator_component], static_cast<int>(c.first_internal));
    EXPECT_EQ(net.first_internal[opamp_a_component], static_cast<int>(c.first_internal + 1));
    EXPECT_EQ(net.cell_junction(), c.first_internal + 2);
    EXPECT_EQ(net.cell_state(), c.first_internal + 3);
    EXPECT_EQ(net.first_internal[opamp_b_component], static_cast<int>(c.first_internal + 4));

    const limiter::EngineLayout& l = net.layout;
    ASSERT_EQ(l.block_sets.size(), 3u);
    EXPECT_EQ(l.block_sets[0], c.audio);
    EXPECT_EQ(l.block_sets[1], c.sense_block);
    EXPECT_EQ(l.block_sets[2], c.driver);
    const Set latch(c.driver.begin(), c.driver.end() - 1);  // the driver block without the light state
    EXPECT_EQ(l.latch_set, latch);
    EXPECT_EQ(l.reduced_set, c.reduced);
    EXPECT_EQ(l.output, static_cast<std::size_t>(c.of_node[output]));
    EXPECT_EQ(l.history_pairs, 7u);
    for (std::size_t k = 0; k < c.n; ++k) {
      const bool in_audio_or_sense = std::count(c.audio.begin(), c.audio.end(), k) +
                                         std::count(c.sense_block.begin(), c.sense_block.end(), k) >
                                     0;
      EXPECT_EQ(l.relative[k], in_audio_or_sense) << k;
      EXPECT_EQ(l.hold_small[k], std::count(latch.begin(), latch.end(), k) > 0) << k;
    }
  }
}

TEST(OptoNetlist, TrimmersSetTheirResistanceAndNeverReachZero) {
  LimiterConfig config;
  config.p1_position = 0.25;
  config.p2_position = 0.0;
  const Netlist net = make_netlist(config);
  EXPECT_EQ(net.resistance[0], 250.0);
  EXPECT_EQ(net.resistance[5], 0.001);
  EXPECT_EQ(net.resistance[17], 1200.0);
}

}  // namespace
}  // namespace fusko::devices::opto
