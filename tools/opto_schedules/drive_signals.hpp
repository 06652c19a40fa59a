#pragma once
// A voice-like input signal (volts at the limiter's input) that drives a
// channel through the states it meets in use, for telling which Jacobian
// entries keep their bits. Made from fixed numbers alone, so every build
// writes the same hints.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace fusko::opto_schedules {

// Phrases of syllables with pauses between them, as in speech: each syllable
// a buzz of twelve harmonics on a gliding fundamental (90 to 260 Hz) under a
// fast attack and an exponential decay, its peak anywhere from 20 dB below
// the limiter's window to 30 dB above (log-uniform). The channel then keeps
// entering and leaving the window, and resting, which a steady tone never does.
inline std::vector<double> voice_like(double rate, double seconds) {
  std::uint64_t state = 22;  // a minimal-standard generator: the same numbers everywhere
  const auto uniform = [&](double lo, double hi) {
    state = state * 48271u % 2147483647u;
    return lo + (hi - lo) * static_cast<double>(state) / 2147483647.0;
  };
  const auto total = static_cast<std::size_t>(seconds * rate);
  std::vector<double> u;
  u.reserve(total);
  double phase = 0.0;
  while (u.size() < total) {
    const int syllables = static_cast<int>(uniform(3.0, 9.0));
    for (int s = 0; s < syllables && u.size() < total; ++s) {
      const auto length = static_cast<std::size_t>(uniform(0.08, 0.25) * rate);
      const double peak = std::exp(uniform(std::log(0.01), std::log(3.0)));
      const double f_start = uniform(90.0, 260.0);
      const double f_end = f_start * uniform(0.8, 1.2);
      const double attack = 0.015 * rate;
      for (std::size_t n = 0; n < length && u.size() < total; ++n) {
        const double t = static_cast<double>(n);
        const double f = f_start + (f_end - f_start) * t / static_cast<double>(length);
        phase += f / rate;
        phase -= std::floor(phase);
        double buzz = 0.0;
        for (int h = 1; h <= 12; ++h) buzz += std::sin(2.0 * std::numbers::pi * h * phase) / h;
        const double envelope = t < attack ? t / attack : std::exp(-3.0 * (t - attack) / static_cast<double>(length));
        u.push_back(peak * envelope * buzz / 1.6);
      }
      const auto gap = static_cast<std::size_t>(uniform(0.02, 0.06) * rate);
      for (std::size_t n = 0; n < gap && u.size() < total; ++n) u.push_back(0.0);
    }
    const auto pause = static_cast<std::size_t>(uniform(0.15, 0.5) * rate);
    for (std::size_t n = 0; n < pause && u.size() < total; ++n) u.push_back(0.0);
  }
  return u;
}

}  // namespace fusko::opto_schedules
