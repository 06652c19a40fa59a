#pragma once
// The opto limiter's solve sets as the limiter engine's compile-time sets
// (limiter_engine/fixed_sets.hpp), for the numbering with fixed dividers,
// the one the plug-in runs: the three blocks, the reduced and the latch set
// and the whole set. The audio and the sense block's unknowns are the
// relative ones (relative_unknown, as opto::make_netlist flags them); the
// engine takes a set only where numbers and flags agree with its own, so the
// numbering without fixed dividers keeps the general path.
#include <cstddef>

#include "devices/opto_netlist.hpp"
#include "limiter_engine/fixed_sets.hpp"

namespace fusko::devices::opto {

template <const Topology& T, std::size_t S>
inline constexpr limiter::FixedSet engine_fixed_set = [] {
  constexpr const std::array<SolveSet, compiled_set_count>& sets = compiled_sets_of<T>;
  static_assert(T.unknowns <= limiter::max_fixed_unknowns, "opto netlist: fits the engine's fixed sets");
  limiter::FixedSet fixed;
  fixed.unknowns = T.unknowns;
  fixed.size = sets[S].size;
  for (std::size_t i = 0; i < sets[S].size; ++i) {
    const std::size_t k = sets[S].unknowns[i];
    fixed.at[i] = k;
    fixed.relative[i] = relative_unknown(sets, k);
  }
  return fixed;
}();

using EngineFixedSets = limiter::FixedSets<
    engine_fixed_set<fixed_divider_topology, 0>, engine_fixed_set<fixed_divider_topology, 1>,
    engine_fixed_set<fixed_divider_topology, 2>, engine_fixed_set<fixed_divider_topology, 3>,
    engine_fixed_set<fixed_divider_topology, 4>, engine_fixed_set<fixed_divider_topology, whole_set>>;

}  // namespace fusko::devices::opto
