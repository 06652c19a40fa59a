// The two-lane helpers against the scalar operations they stand for, each
// lane on its own: a lane order mixed up, a mask taken the wrong way round or
// a finiteness test that misses a NaN would change what the engines compute.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "util/lanes.hpp"

namespace fusko::util::lanes {
namespace {

using limits = std::numeric_limits<double>;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// Values where a bitwise shortcut could go wrong: signed zeros, the largest
// and the smallest magnitudes, infinities, NaNs of either sign with payloads.
const std::vector<double>& awkward() {
  static const std::vector<double> values{0.0,
                                          -0.0,
                                          1.5,
                                          -2.25,
                                          limits::max(),
                                          -limits::max(),
                                          limits::denorm_min(),
                                          -limits::denorm_min(),
                                          limits::min(),
                                          limits::infinity(),
                                          -limits::infinity(),
                                          limits::quiet_NaN(),
                                          from_bits(0xfff8000000000123u),  // negative quiet NaN, payload
                                          from_bits(0x7ff0000000000001u)};  // signalling NaN
  return values;
}

// Every ordered pair of the awkward values, as two lanes.
std::vector<std::pair<double, double>> lane_pairs() {
  std::vector<std::pair<double, double>> pairs;
  for (const double a : awkward())
    for (const double b : awkward()) pairs.emplace_back(a, b);
  return pairs;
}

std::int64_t mask_lane(bool set) { return set ? -1 : 0; }

TEST(Lanes, SelectAndBlendTakeEachLaneFromItsOwnMaskBitForBit) {
  // Both kinds of mask the engines use: a comparison's result and lanes read
  // from memory (all ones or zero).
  const Pair moved{from_bits(0x7ff8000000000123u), -0.0};
  const Pair kept{-limits::denorm_min(), limits::infinity()};
  for (const auto& [first, second] : std::vector<std::pair<bool, bool>>{{false, false}, {true, false},
                                                                          {false, true}, {true, true}}) {
    const std::int64_t stored[2] = {mask_lane(first), mask_lane(second)};
    const Mask compared = Pair{first ? 1.0 : 3.0, second ? 1.0 : 3.0} < Pair{2.0, 2.0};
    for (const Mask take : {load_mask(stored), compared}) {
      for (const Pair r : {select(take, moved, kept), blend(take, moved, kept)}) {
        EXPECT_EQ(bits(r[0]), bits(first ? moved[0] : kept[0])) << first << second;
        EXPECT_EQ(bits(r[1]), bits(second ? moved[1] : kept[1])) << first << second;
      }
      EXPECT_EQ(held(take), (first ? 1 : 0) | (second ? 2 : 0)) << first << second;
      EXPECT_EQ(any(take), first || second) << first << second;
    }
  }
}

TEST(Lanes, AbsMagnitudeAndFinitenessAreTheScalarOnesInEachLane) {
  const double bound = 2.25;  // one of the awkward values: equal magnitudes are not below it
  for (const auto& [a, b] : lane_pairs()) {
    const Pair p{a, b};
    const Pair m = abs(p);
    const Mask below = magnitude_below(p, bound);
    const Mask is_finite = finite(p);
    for (std::size_t i = 0; i < 2; ++i) {
      const double v = i == 0 ? a : b;
      EXPECT_EQ(bits(m[i]), bits(std::fabs(v))) << i << ' ' << v;
      EXPECT_EQ(below[i], mask_lane(std::fabs(v) < bound)) << i << ' ' << v;
      EXPECT_EQ(is_finite[i], mask_lane(std::isfinite(v))) << i << ' ' << v;
    }
    EXPECT_EQ(held(is_finite), (std::isfinite(a) ? 1 : 0) | (std::isfinite(b) ? 2 : 0)) << a << ' ' << b;
  }
}

// all_finite over n values, and all_finite_fixed<n>, with one non-finite
// value placed at every position in turn among awkward finite ones (the
// odd tail included), and with none.
template <std::size_t N>
void expect_all_finite_fixed(const std::vector<double>& values, bool expected) {
  EXPECT_EQ(all_finite_fixed<N>(values.data()), expected) << N;
}

template <std::size_t... N>
void expect_all_finite(const std::vector<double>& values, bool expected, std::index_sequence<N...>) {
  EXPECT_EQ(all_finite(values.data(), values.size()), expected) << values.size();
  ((N == values.size() ? expect_all_finite_fixed<N>(values, expected) : void()), ...);
}

TEST(Lanes, AllFiniteFindsOneNonFiniteValueAnywhere) {
  std::vector<double> finite_values;
  for (const double v : awkward())
    if (std::isfinite(v)) finite_values.push_back(v);
  const std::array<double, 5> non_finite{limits::infinity(), -limits::infinity(), limits::quiet_NaN(),
                                         from_bits(0xfff8000000000123u), from_bits(0x7ff0000000000001u)};
  constexpr std::size_t longest = 9;
  for (std::size_t n = 0; n <= longest; ++n) {
    std::vector<double> values(n);
    for (std::size_t k = 0; k < n; ++k) values[k] = finite_values[(k * 5 + n) % finite_values.size()];
    expect_all_finite(values, true, std::make_index_sequence<longest + 1>{});
    for (std::size_t at = 0; at < n; ++at)
      for (const double bad : non_finite) {
        std::vector<double> with_bad = values;
        with_bad[at] = bad;
        SCOPED_TRACE(testing::Message() << "n " << n << ", " << bad << " at " << at);
        expect_all_finite(with_bad, false, std::make_index_sequence<longest + 1>{});
      }
  }
}

}  // namespace
}  // namespace fusko::util::lanes
