#pragma once
// Two doubles side by side in the SSE2 registers every instruction-set level
// has (GCC vector extensions). Each operation is the scalar operation in
// each lane, and the build contracts nothing into an FMA, so each lane
// rounds exactly as the scalar code at every level. GCC's cheap vectoriser
// at -O2 leaves loops of a run-time length scalar; these write the pairs out.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <utility>

namespace fusko::util::lanes {

using Pair = double __attribute__((vector_size(16)));
// A comparison's result: a lane all ones where it holds, all zeros elsewhere.
using Mask = decltype(Pair{} < Pair{});
using Bits = std::uint64_t __attribute__((vector_size(16)));  // for wrapping integer arithmetic

[[gnu::always_inline]] inline Pair load(const double* p) noexcept {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline Mask load_mask(const std::int64_t* p) noexcept {
  Mask v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store(double* p, Pair v) noexcept { std::memcpy(p, &v, sizeof v); }

// `moved` where `take` is set, `kept` elsewhere, bit for bit (a select, so
// that a value not moved is not touched by any arithmetic). Written with
// the bits, not as the vector ?: : that one, on a mask loaded from memory,
// costs a compare with zero, and at x86-64-v1 a branch per lane. From a
// comparison GCC makes one blend of either from x86-64-v2 on.
[[gnu::always_inline]] inline Pair select(Mask take, Pair moved, Pair kept) noexcept {
  return reinterpret_cast<Pair>((reinterpret_cast<Mask>(moved) & take) | (reinterpret_cast<Mask>(kept) & ~take));
}

// The same for a mask straight from comparisons, where GCC makes one blend
// of the vector ?: and the bits form above costs three operations.
[[gnu::always_inline]] inline Pair blend(Mask take, Pair moved, Pair kept) noexcept { return take ? moved : kept; }

// std::fabs per lane: the sign bit cleared, a NaN's payload kept.
[[gnu::always_inline]] inline Pair abs(Pair v) noexcept {
  return reinterpret_cast<Pair>(reinterpret_cast<Mask>(v) & Mask{INT64_MAX, INT64_MAX});
}

// |d| < bound per lane (false for NaN, as the scalar compare).
[[gnu::always_inline]] inline Mask magnitude_below(Pair d, double bound) noexcept {
  return abs(d) < Pair{bound, bound};
}

// std::isfinite per lane (a NaN compares false).
[[gnu::always_inline]] inline Mask finite(Pair v) noexcept { return abs(v) <= std::numeric_limits<double>::max(); }

// Which lanes of a mask are set: bit 0 the first lane, bit 1 the second
// (their sign bits, which a mask's lane has set only when it holds).
[[gnu::always_inline]] inline int held(Mask m) noexcept { return _mm_movemask_pd(reinterpret_cast<__m128d>(m)); }
inline constexpr int both = 3;  // held() of a mask set in both lanes

// Whether either lane of a mask is set.
[[gnu::always_inline]] inline bool any(Mask m) noexcept { return (m[0] | m[1]) != 0; }

// The exponent field of an infinity or a NaN is all ones, and only then does
// adding one below it carry into the sign bit: an OR of these over values
// has its sign bit set exactly when one of them is not finite.
inline constexpr std::uint64_t exponent_bits = 0x7ff0000000000000u;
inline constexpr std::uint64_t below_exponent = 0x0010000000000000u;
[[gnu::always_inline]] inline std::uint64_t nonfinite_carry(double v) noexcept {
  return (std::bit_cast<std::uint64_t>(v) & exponent_bits) + below_exponent;
}
[[gnu::always_inline]] inline Bits nonfinite_carry(Pair v) noexcept {
  return (reinterpret_cast<Bits>(v) & Bits{exponent_bits, exponent_bits}) + Bits{below_exponent, below_exponent};
}
[[gnu::always_inline]] inline bool no_carry(Bits carries) noexcept { return ((carries[0] | carries[1]) >> 63) == 0; }

// std::isfinite of every one of the n values.
[[gnu::always_inline]] inline bool all_finite(const double* values, std::size_t n) noexcept {
  Bits carries{};
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) carries |= nonfinite_carry(load(values + k));
  for (; k < n; ++k) carries[0] |= nonfinite_carry(values[k]);
  return no_carry(carries);
}

// The same for a length known at compile time: every load at a constant
// offset, and the carries joined as a tree.
template <std::size_t N>
[[gnu::always_inline]] inline bool all_finite_fixed(const double* values) noexcept {
  Bits carries[2]{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((carries[I % 2] |= nonfinite_carry(load(values + 2 * I))), ...);
  }(std::make_index_sequence<N / 2>{});
  if constexpr (N % 2 != 0) carries[0][0] |= nonfinite_carry(values[N - 1]);
  return no_carry(carries[0] | carries[1]);
}

}  // namespace fusko::util::lanes
