#pragma once
// Where the opto limiter's devices write into the Jacobian, known at compile
// time for each numbering: the linear part under those positions is what an
// evaluation restores before the devices add to it, so the restore is a fixed
// sequence of loads and stores. The shapes mirror the stamps of
// opto_evaluate.cpp; a channel checks them against the pattern its stamps
// record when it is built.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/opto_netlist.hpp"

namespace fusko::devices::opto {

// One Jacobian entry of a component: row and column as indices into its
// Topology::rows (terminals in the kind's own order, then internal unknowns).
struct StampEntry {
  std::uint8_t row;
  std::uint8_t column;
};

namespace stamp_shapes {
inline constexpr std::array<StampEntry, 4> two_terminal{{{0, 0}, {0, 1}, {1, 1}, {1, 0}}};
// Only the output row; the inputs draw no current.
inline constexpr std::array<StampEntry, 3> comparator{{{2, 2}, {2, 1}, {2, 0}}};
inline constexpr std::array<StampEntry, 9> transistor{
    {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}};
// Anode 0, cathode 1 and the junction node j: the series resistor a–j, the junction j–k.
template <std::uint8_t J>
inline constexpr std::array<StampEntry, 7> led{{{0, 0}, {0, J}, {J, 0}, {J, J}, {J, 1}, {1, J}, {1, 1}}};
// Internal node 3 driven by the inputs 0 and 1; the output 2 by the internal node.
inline constexpr std::array<StampEntry, 5> opamp{{{3, 3}, {3, 0}, {3, 1}, {2, 2}, {2, 3}}};
// The LED (junction 4), the light state 5 and the photoresistor A 2, B 3.
inline constexpr std::array<StampEntry, 16> photocell{{{0, 0}, {0, 4}, {4, 0}, {4, 4}, {4, 1}, {1, 4}, {1, 1},
                                                        {5, 5}, {5, 4}, {5, 1}, {2, 2}, {2, 3}, {2, 5}, {3, 3},
                                                        {3, 2}, {3, 5}}};
}  // namespace stamp_shapes

// The Jacobian entries a device kind writes; none for the resistors, which
// belong to the linear terms.
constexpr std::span<const StampEntry> stamp_shape(Kind kind) noexcept {
  switch (kind) {
    case Kind::capacitor: return stamp_shapes::two_terminal;
    case Kind::comparator: return stamp_shapes::comparator;
    case Kind::pnp:
    case Kind::npn: return stamp_shapes::transistor;
    case Kind::led: return stamp_shapes::led<2>;
    case Kind::opamp: return stamp_shapes::opamp;
    case Kind::photocell: return stamp_shapes::photocell;
    default: return {};
  }
}

// The positions (row · N + column) the devices and the sense amplifier write,
// row by row in ascending order: row k's are [row_start[k], row_start[k + 1]).
struct DevicePositions {
  static constexpr std::size_t max_positions = max_unknowns * max_unknowns;
  std::array<std::uint16_t, max_positions> position{};
  std::array<std::uint16_t, max_unknowns + 1> row_start{};
  std::size_t count = 0;
};

constexpr DevicePositions device_positions(const Topology& t) noexcept {
  std::array<std::array<bool, max_unknowns>, max_unknowns> written{};
  const auto mark = [&](std::int8_t r, std::int8_t c) {
    if (r != none && c != none) written[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = true;
  };
  for (std::size_t c = 0; c < component_count; ++c) {
    for (const StampEntry e : stamp_shape(components[c].kind)) mark(t.rows[c][e.row], t.rows[c][e.column]);
  }
  // The sense amplifier: node 22 against itself and the output.
  mark(t.unknown_of_node[sense], t.unknown_of_node[sense]);
  mark(t.unknown_of_node[sense], t.unknown_of_node[output]);
  DevicePositions p;
  for (std::size_t k = 0; k < t.unknowns; ++k) {
    p.row_start[k] = static_cast<std::uint16_t>(p.count);
    for (std::size_t j = 0; j < t.unknowns; ++j) {
      if (written[k][j]) p.position[p.count++] = static_cast<std::uint16_t>(k * t.unknowns + j);
    }
  }
  p.row_start[t.unknowns] = static_cast<std::uint16_t>(p.count);
  return p;
}

template <const Topology& T>
inline constexpr DevicePositions device_positions_of = device_positions(T);

// The device positions in the rows of T's compiled set S (compiled_sets_of),
// in the set's row order.
template <const Topology& T, std::size_t S>
inline constexpr auto set_device_positions = [] {
  constexpr const DevicePositions& all = device_positions_of<T>;
  constexpr const SolveSet& rows = compiled_sets_of<T>[S];
  constexpr std::size_t length = [&] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < rows.size; ++i) n += all.row_start[rows.unknowns[i] + 1] - all.row_start[rows.unknowns[i]];
    return n;
  }();
  std::array<std::uint16_t, length> list{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < rows.size; ++i) {
    for (std::size_t t = all.row_start[rows.unknowns[i]]; t < all.row_start[rows.unknowns[i] + 1]; ++t) {
      list[next++] = all.position[t];
    }
  }
  return list;
}();

}  // namespace fusko::devices::opto
