#include "devices/opto_netlist.hpp"

#include <algorithm>

#include "devices/limiter_config.hpp"
#include "util/require.hpp"

namespace fusko::devices::opto {

namespace {

double trimmer_resistance(double position) noexcept { return std::max(1000.0 * position, 0.001); }

}  // namespace

Netlist make_netlist(const LimiterConfig& config) {
  Netlist net;
  static_cast<Topology&>(net) = config.fixed_dividers ? fixed_divider_topology : free_divider_topology;
  for (std::size_t c = 0; c < component_count; ++c) {
    net.resistance[c] = components[c].kind == Kind::potentiometer
                            ? trimmer_resistance(c == 0 ? config.p1_position : config.p2_position)
                            : components[c].value;
  }

  const std::array<SolveSet, solve_set_count> sets = make_solve_sets(net);
  const auto as_vector = [](const SolveSet& set) {
    return std::vector<std::size_t>(set.unknowns.begin(), set.unknowns.begin() + static_cast<std::ptrdiff_t>(set.size));
  };
  const std::vector<std::size_t> audio = as_vector(sets[0]), sense_block = as_vector(sets[1]),
                                 driver = as_vector(sets[2]), latch = as_vector(sets[4]);

  limiter::EngineLayout& l = net.layout;
  l.unknowns = net.unknowns;
  l.history_pairs = history_pairs;
  l.relative.assign(net.unknowns, false);
  l.hold_small.assign(net.unknowns, false);
  for (std::size_t k = 0; k < net.unknowns; ++k) l.relative[k] = relative_unknown(sets, k);
  for (const std::size_t k : latch) l.hold_small[k] = true;
  l.reduced_set = as_vector(sets[3]);
  FUSKO_REQUIRE(audio.size() + sense_block.size() + driver.size() == net.unknowns,
                "opto netlist: the three blocks hold every unknown once");
  l.block_sets = {audio, sense_block, driver};
  l.latch_set = latch;
  l.output = static_cast<std::size_t>(net.unknown_of_node[output]);
  return net;
}

}  // namespace fusko::devices::opto
