#pragma once
// The opto limiter's netlist: 25 nodes, 29 components in list order with
// their values, and how they become the limiter engine's unknowns: which
// nodes are known voltages, the internal unknowns and history pairs of the
// components, and the solve sets and per-unknown flags handed to the engine.
// The list order fixes the numbering and the order of evaluation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "limiter_engine/engine_config.hpp"

namespace fusko::devices {

struct LimiterConfig;

namespace opto {

inline constexpr std::size_t node_count = 25;
inline constexpr std::size_t component_count = 29;
inline constexpr std::size_t max_unknowns = 24;  // fixed_dividers off
inline constexpr std::size_t history_pairs = 7;  // 2 capacitors, 2 comparators, 2 op-amps, the photocell

// Nodes with a role of their own.
inline constexpr std::uint8_t ground = 0, rail_pos = 1, rail_neg = 2, ref_pos = 3, ref_neg = 4, input = 5;
inline constexpr std::uint8_t comparator_out = 9, lower_ref = 10, upper_ref = 11, led_cathode = 13;
inline constexpr std::uint8_t output = 18, p1_wiper = 19, p2_wiper = 20, detector_in = 21, sense = 22;
inline constexpr std::uint8_t npn_collector = 24;
// Nodes known only while the dividers are fixed.
inline constexpr std::array<std::uint8_t, 4> divider_nodes{lower_ref, upper_ref, p1_wiper, p2_wiper};

enum class Kind : std::uint8_t { resistor, potentiometer, capacitor, comparator, pnp, npn, led, opamp, photocell };

// Terminals in a kind's own order: resistor, potentiometer, capacitor a–b;
// comparator in0, in1, out; transistors c, b, e; LED anode, cathode; op-amp
// in+, in−, out; photocell LED anode, LED cathode, photoresistor A, B.
struct Component {
  Kind kind;
  std::array<std::uint8_t, 4> nodes;
  double value;  // ohm or farad; potentiometers take theirs from a trimmer
};

inline constexpr std::array<Component, component_count> components{{
    {Kind::potentiometer, {3, 19}, 0.0},     // 0  P1
    {Kind::resistor, {19, 11}, 10000.0},     // 1
    {Kind::resistor, {11, 0}, 1000.0},       // 2
    {Kind::resistor, {22, 21}, 10000.0},     // 3
    {Kind::resistor, {21, 0}, 1000.0},       // 4
    {Kind::potentiometer, {4, 20}, 0.0},     // 5  P2
    {Kind::resistor, {20, 10}, 10000.0},     // 6
    {Kind::resistor, {10, 0}, 1000.0},       // 7
    {Kind::comparator, {11, 21, 9}, 0.0},    // 8  upper detector
    {Kind::comparator, {21, 10, 9}, 0.0},    // 9  lower detector
    {Kind::resistor, {1, 9}, 10000.0},       // 10 output pull-up
    {Kind::resistor, {9, 7}, 100000.0},      // 11
    {Kind::pnp, {23, 7, 1}, 0.0},            // 12
    {Kind::resistor, {23, 12}, 5600.0},      // 13
    {Kind::led, {12, 0}, 0.0},               // 14 indicator
    {Kind::resistor, {23, 8}, 470000.0},     // 15
    {Kind::npn, {24, 8, 0}, 0.0},            // 16
    {Kind::resistor, {13, 24}, 1200.0},      // 17
    {Kind::capacitor, {5, 6}, 47e-6},        // 18 input coupling
    {Kind::resistor, {6, 0}, 100000.0},      // 19
    {Kind::resistor, {6, 14}, 10000.0},      // 20
    {Kind::resistor, {14, 16}, 10000.0},     // 21
    {Kind::opamp, {0, 14, 16}, 0.0},         // 22 A
    {Kind::resistor, {16, 15}, 10000.0},     // 23
    {Kind::resistor, {15, 17}, 10000.0},     // 24
    {Kind::photocell, {1, 13, 15, 17}, 0.0}, // 25
    {Kind::opamp, {0, 15, 17}, 0.0},         // 26 B
    {Kind::capacitor, {17, 18}, 47e-6},      // 27 output coupling
    {Kind::resistor, {18, 0}, 100000.0},     // 28
}};
inline constexpr std::size_t photocell_component = 25;
inline constexpr std::size_t opamp_a_component = 22, opamp_b_component = 26, indicator_component = 14;

inline constexpr std::size_t terminal_count(Kind k) noexcept {
  switch (k) {
    case Kind::comparator:
    case Kind::pnp:
    case Kind::npn:
    case Kind::opamp: return 3;
    case Kind::photocell: return 4;
    default: return 2;
  }
}
inline constexpr std::size_t internal_count(Kind k) noexcept {
  return k == Kind::photocell ? 2 : (k == Kind::led || k == Kind::opamp) ? 1 : 0;
}
// Junction exponentials a component evaluates (through JunctionSlots).
inline constexpr std::size_t junction_count(Kind k) noexcept {
  return (k == Kind::pnp || k == Kind::npn) ? 3 : (k == Kind::led || k == Kind::photocell) ? 1 : 0;
}
// Whether a component's currents enter the row of its terminal or internal
// unknown t: a comparator's and an op-amp's inputs draw none.
inline constexpr bool writes_row(Kind k, std::size_t t) noexcept {
  if (k == Kind::comparator) return t == 2;
  if (k == Kind::opamp) return t >= 2;
  return true;
}
inline constexpr bool has_history(Kind k) noexcept {
  return k == Kind::capacitor || k == Kind::comparator || k == Kind::opamp || k == Kind::photocell;
}

// "Not an unknown": a known node, an absent internal.
inline constexpr std::int8_t none = -1;

// The numbering of one configuration (fixed_dividers decides N = 20 or 24):
// unknown nodes in ascending order, then the components' internal unknowns
// in list order. Known at compile time, so that the evaluation of the circuit
// can be compiled for it with every row a constant.
struct Topology {
  std::size_t unknowns = 0;
  std::array<std::int8_t, node_count> unknown_of_node{};     // none for a known node
  std::array<std::int8_t, component_count> first_internal{};  // none without internals
  std::array<std::int8_t, component_count> history_slot{};    // none without history
  // Per component, the unknown of each terminal (none when known) and, after
  // the terminals, of each internal unknown.
  std::array<std::array<std::int8_t, 6>, component_count> rows{};

  [[nodiscard]] constexpr bool known(std::size_t node) const noexcept { return unknown_of_node[node] == none; }
  // The photocell's LED junction node and light state.
  [[nodiscard]] constexpr std::size_t cell_junction() const noexcept {
    return static_cast<std::size_t>(first_internal[photocell_component]);
  }
  [[nodiscard]] constexpr std::size_t cell_state() const noexcept { return cell_junction() + 1; }
};

constexpr Topology make_topology(bool fixed_dividers) noexcept {
  Topology t;
  std::array<bool, node_count> known{};
  for (std::uint8_t n = ground; n <= input; ++n) known[n] = true;
  if (fixed_dividers) {
    for (const std::uint8_t n : divider_nodes) known[n] = true;
  }
  std::size_t next = 0;
  for (std::size_t n = 0; n < node_count; ++n) {
    t.unknown_of_node[n] = known[n] ? none : static_cast<std::int8_t>(next++);
  }
  std::size_t history = 0;
  for (std::size_t c = 0; c < component_count; ++c) {
    const Kind kind = components[c].kind;
    const std::size_t internals = internal_count(kind);
    t.first_internal[c] = internals > 0 ? static_cast<std::int8_t>(next) : none;
    next += internals;
    t.history_slot[c] = has_history(kind) ? static_cast<std::int8_t>(history++) : none;
    for (std::int8_t& r : t.rows[c]) r = none;
    const std::size_t terminals = terminal_count(kind);
    for (std::size_t k = 0; k < terminals; ++k) t.rows[c][k] = t.unknown_of_node[components[c].nodes[k]];
    for (std::size_t i = 0; i < internals; ++i) {
      t.rows[c][terminals + i] = static_cast<std::int8_t>(t.first_internal[c] + i);
    }
  }
  t.unknowns = next;
  return t;
}

inline constexpr Topology fixed_divider_topology = make_topology(true);
inline constexpr Topology free_divider_topology = make_topology(false);
static_assert(fixed_divider_topology.unknowns == 20 && free_divider_topology.unknowns == 24,
              "opto netlist: 20 unknowns, 24 without fixed dividers");
static_assert(
    [] {
      std::size_t pairs = 0;
      for (const Component& c : components) pairs += has_history(c.kind) ? 1 : 0;
      return pairs;
    }() == history_pairs,
    "opto netlist: seven history pairs");

// The engine's solve sets of a numbering, in the order the evaluation knows
// them by: the sweep's three blocks (audio path, sense and window, driver),
// then the reduced set (every unknown outside the latch set) and the latch set.
inline constexpr std::size_t solve_set_count = 5;
struct SolveSet {
  std::array<std::size_t, max_unknowns> unknowns{};
  std::size_t size = 0;

  constexpr void add(std::int8_t k) noexcept {
    if (k != none) unknowns[size++] = static_cast<std::size_t>(k);
  }
  [[nodiscard]] constexpr bool contains(std::size_t k) const noexcept {
    for (std::size_t i = 0; i < size; ++i) {
      if (unknowns[i] == k) return true;
    }
    return false;
  }
};

constexpr std::array<SolveSet, solve_set_count> make_solve_sets(const Topology& t) noexcept {
  const auto add_nodes = [&](SolveSet& set, std::initializer_list<std::uint8_t> nodes) {
    for (const std::uint8_t n : nodes) set.add(t.unknown_of_node[n]);
  };
  const auto add_internal = [&](SolveSet& set, std::size_t component) {
    set.add(static_cast<std::int8_t>(t.first_internal[component]));
  };
  SolveSet audio, sense_block, driver, reduced, latch;
  add_nodes(audio, {6, 14, 16, 15, 17, 18});
  add_internal(audio, opamp_a_component);
  add_internal(audio, opamp_b_component);
  add_nodes(sense_block, {22, 21, 11, 10, 19, 20});
  add_nodes(latch, {9, 7, 23, 12, 8, 24, 13});
  add_internal(latch, indicator_component);
  add_internal(latch, photocell_component);
  driver = latch;
  driver.add(static_cast<std::int8_t>(t.first_internal[photocell_component] + 1));
  for (std::size_t k = 0; k < t.unknowns; ++k) {
    if (!latch.contains(k)) reduced.add(static_cast<std::int8_t>(k));
  }
  return {audio, sense_block, driver, reduced, latch};
}

// The audio path's and the sense block's unknowns follow smooth signals: the
// engine limits their steps relative to their size, the others' absolutely.
template <std::size_t Count>
[[nodiscard]] constexpr bool relative_unknown(const std::array<SolveSet, Count>& sets, std::size_t k) noexcept {
  static_assert(Count >= 2, "opto netlist: the audio and the sense block come first");
  return sets[0].contains(k) || sets[1].contains(k);
}

// What an iteration on a solve set evaluates. The components whose currents
// enter no row of the set are held: their own unknowns are all held, so
// their junctions neither move nor limit, and the call's final evaluation
// writes their history. The photocell is never held: it reports the LED
// current.
struct HeldComponents {
  std::array<bool, component_count> component{};
  // A row of the photoresistor or of the light state is in the set; without
  // one, the photocell's light and conductance are not read, only its LED.
  bool cell_light_read = true;
  // Nodes whose voltages the components left (and the sense amplifier) read;
  // the resistors' terms come from the linear terms, which read x itself.
  std::array<bool, node_count> node_read{};
};

constexpr HeldComponents held_components(const Topology& t, const SolveSet& set) noexcept {
  HeldComponents held;
  for (std::size_t c = 0; c < component_count; ++c) {
    const Kind kind = components[c].kind;
    const std::size_t rows = terminal_count(kind) + internal_count(kind);
    bool is_held = kind != Kind::photocell;
    bool light_read = false;
    for (std::size_t k = 0; k < rows; ++k) {
      const std::int8_t r = t.rows[c][k];
      if (r == none) continue;
      const bool in_set = set.contains(static_cast<std::size_t>(r));
      if (writes_row(kind, k)) is_held = is_held && !in_set;
      // Terminals A and B, and the second internal unknown, the light state.
      if (kind == Kind::photocell && (k == 2 || k == 3 || k == 5)) light_read = light_read || in_set;
    }
    held.component[c] = is_held;
    if (kind == Kind::photocell) held.cell_light_read = light_read;
    if (!is_held && kind != Kind::resistor && kind != Kind::potentiometer) {
      for (std::size_t k = 0; k < terminal_count(kind); ++k) held.node_read[components[c].nodes[k]] = true;
    }
  }
  held.node_read[sense] = true;
  held.node_read[output] = true;
  return held;
}

// The sets the evaluation is compiled for: the engine's own five and, as
// whole_set, every unknown in ascending order (the whole-system solve).
inline constexpr std::size_t whole_set = solve_set_count;
inline constexpr std::size_t compiled_set_count = solve_set_count + 1;
template <const Topology& T>
inline constexpr std::array<SolveSet, compiled_set_count> compiled_sets_of = [] {
  std::array<SolveSet, compiled_set_count> sets{};
  const std::array<SolveSet, solve_set_count> own = make_solve_sets(T);
  for (std::size_t s = 0; s < solve_set_count; ++s) sets[s] = own[s];
  for (std::size_t k = 0; k < T.unknowns; ++k) sets[whole_set].add(static_cast<std::int8_t>(k));
  return sets;
}();
template <const Topology& T>
inline constexpr std::array<HeldComponents, compiled_set_count> held_in_sets = [] {
  std::array<HeldComponents, compiled_set_count> held{};
  for (std::size_t s = 0; s < compiled_set_count; ++s) held[s] = held_components(T, compiled_sets_of<T>[s]);
  return held;
}();

// A configuration's numbering with its values and solve sets.
struct Netlist : Topology {
  std::array<double, component_count> resistance{};  // resistors and potentiometers
  limiter::EngineLayout layout;
};

// Numbering, solve sets and flags for a configuration; potentiometers get
// max(1000 · position, 0.001) ohms.
Netlist make_netlist(const LimiterConfig& config);

}  // namespace opto
}  // namespace fusko::devices
