#pragma once
// The golden render cases: a covering set (every capsule, supply, cell and
// oversampling mode, each at 44.1, 48 and 96 kHz, every oversampling mode at
// every rate) rather than every combination, plus the defaults, the external
// sidechain, light memory off and THRESHOLD automated across the signal.
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "golden_signals.hpp"

namespace fusko::golden {

// A parameter set before activation, as the plug-in's own text for it.
struct Setting {
  const char* id;
  const char* text;
};

struct GoldenCase {
  const char* name;  // also the data file's name
  double sample_rate;
  Signal signal;
  std::optional<Signal> sidechain;  // fed to the "Sidechain" input when set
  std::array<Setting, 8> settings;  // the first setting_count are used
  std::size_t setting_count;
  // THRESHOLD moved from -36 dB to -6 dB over the render by events inside the
  // process calls (every threshold_step frames, at offsets that wander
  // across the blocks).
  bool threshold_sweep;
};

inline constexpr double golden_seconds = 1.0;
inline constexpr std::uint32_t golden_block = 256;  // frames per process call
inline constexpr std::uint32_t threshold_step = 300;

std::span<const GoldenCase> golden_cases() noexcept;

}  // namespace fusko::golden
