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

  // Solve sets, written as nodes and internal states, known nodes skipped.
  const auto internal = [&](std::size_t component, std::size_t k) {
    return static_cast<std::size_t>(net.first_internal[component]) + k;
  };
  const auto add_nodes = [&](std::vector<std::size_t>& set, std::initializer_list<std::uint8_t> nodes) {
    for (const std::uint8_t n : nodes) {
      if (net.unknown_of_node[n] != none) set.push_back(static_cast<std::size_t>(net.unknown_of_node[n]));
    }
  };
  std::vector<std::size_t> audio, sense_block, driver, latch;
  add_nodes(audio, {6, 14, 16, 15, 17, 18});
  audio.push_back(internal(opamp_a_component, 0));
  audio.push_back(internal(opamp_b_component, 0));
  add_nodes(sense_block, {22, 21, 11, 10, 19, 20});
  add_nodes(latch, {9, 7, 23, 12, 8, 24, 13});
  latch.push_back(internal(indicator_component, 0));
  latch.push_back(internal(photocell_component, 0));
  driver = latch;
  driver.push_back(internal(photocell_component, 1));

  limiter::EngineLayout& l = net.layout;
  l.unknowns = net.unknowns;
  l.history_pairs = history_pairs;
  l.relative.assign(net.unknowns, false);
  l.hold_small.assign(net.unknowns, false);
  for (const std::size_t k : audio) l.relative[k] = true;
  for (const std::size_t k : sense_block) l.relative[k] = true;
  for (const std::size_t k : latch) l.hold_small[k] = true;
  std::vector<bool> in_latch(net.unknowns, false);
  for (const std::size_t k : latch) in_latch[k] = true;
  for (std::size_t k = 0; k < net.unknowns; ++k) {
    if (!in_latch[k]) l.reduced_set.push_back(k);
  }
  FUSKO_REQUIRE(audio.size() + sense_block.size() + driver.size() == net.unknowns,
                "opto netlist: the three blocks hold every unknown once");
  l.block_sets = {audio, sense_block, driver};
  l.latch_set = latch;
  l.output = static_cast<std::size_t>(net.unknown_of_node[output]);
  return net;
}

}  // namespace fusko::devices::opto
