#pragma once
// Solve sets known when the program is compiled. A circuit that knows its own
// sets lists them as `using FixedSets = limiter::FixedSets<a, b, ...>;` and the
// engine compiles its Newton call for each: the gathers, finiteness checks and
// steps then work on constant positions with the relative and absolute
// unknowns apart. A listed set is used only for an own set of the engine
// (all, reduced, latch, blocks) with the same numbers and relative flags,
// checked at construction; every other set takes the general path.
#include <array>
#include <cstddef>
#include <utility>

namespace fusko::limiter {

inline constexpr std::size_t max_fixed_unknowns = 32;

struct FixedSet {
  std::size_t unknowns = 0;  // N of the numbering the set belongs to
  std::size_t size = 0;
  std::array<std::size_t, max_fixed_unknowns> at{};   // the set's unknowns in its order
  std::array<bool, max_fixed_unknowns> relative{};    // the relative flag of each
};

template <const FixedSet&... Sets>
struct FixedSets {};

// A circuit's list, or none.
template <class Circuit>
struct FixedSetsOf {
  using type = FixedSets<>;
};
template <class Circuit>
  requires requires { typename Circuit::FixedSets; }
struct FixedSetsOf<Circuit> {
  using type = typename Circuit::FixedSets;
};

// The positions in S of its relative (or of its absolute) unknowns, ascending.
template <const FixedSet& S, bool Relative>
inline constexpr auto fixed_positions = [] {
  constexpr std::size_t count = [] {
    std::size_t c = 0;
    for (std::size_t i = 0; i < S.size; ++i) c += S.relative[i] == Relative ? 1 : 0;
    return c;
  }();
  std::array<std::size_t, count> positions{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < S.size; ++i) {
    if (S.relative[i] == Relative) positions[next++] = i;
  }
  return positions;
}();

// f(integral_constant<I>) for I = 0 .. N-1, written out.
template <std::size_t N, class F>
[[gnu::always_inline]] inline void for_each_index(F&& f) noexcept {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<N>{});
}

}  // namespace fusko::limiter
