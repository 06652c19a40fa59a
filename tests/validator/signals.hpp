#pragma once
// Test signals a validating host throws at a plug-in (random audio, silence,
// subnormals, full-scale squares, out-of-range sidechains) and the checks it
// makes of what comes back: finite, no subnormals, bounded.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace fusko::test::validator {

struct Planes {
  std::vector<float> l, r;
  std::size_t frames() const noexcept { return l.size(); }
};

enum class Signal : std::uint8_t { random_full_scale, silence, subnormal, square_full_scale, square_plus_minus_8 };
const char* signal_name(Signal s) noexcept;
// `frames` samples of the signal at `rate`; the random one from `seed`.
Planes make_signal(Signal s, double rate, std::size_t frames, std::uint32_t seed = 1);

// What a host checks of a block of output.
struct OutputReport {
  std::size_t non_finite = 0;
  std::size_t subnormal = 0;
  float peak = 0.0f;  // largest magnitude among the finite samples
  std::string describe() const;
};
void inspect(const float* samples, std::size_t n, OutputReport& report) noexcept;
OutputReport inspect(const Planes& p) noexcept;

// Largest magnitude in the planes.
float peak_of(const Planes& p) noexcept;

// The loudest wet signal the output stage can give: its soft clipper's knee
// plus the width of the tanh above it (0.70794582 + 0.28060728).
inline constexpr float wet_ceiling = 0.98855310f;

// A fixed-seed generator, so that a failure repeats.
using Rng = std::mt19937;

}  // namespace fusko::test::validator
