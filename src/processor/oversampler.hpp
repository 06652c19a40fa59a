#pragma once
// Runs one preamp channel at its internal rate (about 48, 96 or 192 kHz
// whatever the host rate) through up to two half-band stages, and pads every
// mode with an alignment delay to the same total latency at a given host rate.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "processor/half_band.hpp"

namespace fusko::processor {

// Modes 0 … 4 run the preamp at host × 0.25, 0.5, 1, 2, 4.
inline constexpr std::uint8_t oversampling_mode_count = 5;

// `os` (0 OFF, 1 2x, 2 4x; below 0 reads as OFF, above 2 as 4x) and the host
// rate give the mode: +2 below 66 kHz, +1 below 132 kHz, +0 from 132 kHz.
[[nodiscard]] std::uint8_t oversampling_mode_index(int os_setting, double host_rate) noexcept;
// Largest latency among the modes usable at this host rate: 45, 79 or 181.
[[nodiscard]] std::size_t max_latency_for_rate(double host_rate) noexcept;
// Host samples by which the resampling of a mode delays the signal.
[[nodiscard]] std::size_t mode_latency(std::uint8_t mode) noexcept;
// Rate at which the preamp runs in a mode.
[[nodiscard]] double internal_rate(double host_rate, std::uint8_t mode) noexcept;

class Oversampler {
public:
  // lmax: the total latency every mode is padded to (max_latency_for_rate).
  Oversampler(std::size_t lmax, std::uint8_t mode);

  // Changes the mode and clears everything; the preamp's rate is the caller's.
  void set_mode(std::uint8_t mode) noexcept;
  // Zeroes histories, counters, held values and the alignment buffer.
  void clear() noexcept;

  [[nodiscard]] std::uint8_t mode() const noexcept { return mode_; }
  [[nodiscard]] std::size_t alignment_delay() const noexcept { return alignment_delay_; }

  // One host-rate sample in and out; calls preamp.process(float) -> float
  // once per internal-rate sample (every 4th or 2nd host sample, or 1, 2, 4
  // times per host sample).
  template <class Preamp>
  float process(float x, Preamp& preamp) noexcept;

private:
  float align(float y) noexcept;

  HalfBandStage stage_a_;
  HalfBandStage stage_b_;
  std::vector<float> alignment_buffer_;
  std::size_t lmax_;
  std::size_t alignment_delay_ = 0;
  std::size_t alignment_position_ = 0;
  std::size_t phase_ = 0;
  float held_input_ = 0.0f;
  float held_half_rate_ = 0.0f;
  float previous_stage_b_ = 0.0f;
  std::array<float, 3> queued_{};
  std::uint8_t mode_ = 2;
};

template <class Preamp>
float Oversampler::process(float x, Preamp& preamp) noexcept {
  float y = 0.0f;
  switch (mode_) {
    case 0: {
      // Decimate by 4 over a group of four host samples; the preamp runs on
      // the last one and the three later outputs are queued.
      switch (phase_) {
        case 0:
          held_input_ = x;
          y = queued_[0];
          break;
        case 1:
          held_half_rate_ = stage_b_.decimate(held_input_, x);
          y = queued_[1];
          break;
        case 2:
          held_input_ = x;
          y = queued_[2];
          break;
        default: {
          const float e = stage_b_.decimate(held_input_, x);
          const float f = stage_a_.decimate(held_half_rate_, e);
          const float p = preamp.process(f);
          const SamplePair u = stage_a_.interpolate(p);
          const SamplePair v = stage_b_.interpolate(u.first);
          const SamplePair w = stage_b_.interpolate(u.second);
          y = v.first;
          queued_ = {v.second, w.first, w.second};
          break;
        }
      }
      phase_ = (phase_ + 1) & 3u;
      break;
    }
    case 1: {
      if (phase_ == 0) {
        held_input_ = x;
        y = queued_[0];
      } else {
        const float d = stage_a_.decimate(held_input_, x);
        const float p = preamp.process(d);
        const SamplePair u = stage_a_.interpolate(p);
        y = u.first;
        queued_[0] = u.second;
      }
      phase_ ^= 1u;
      break;
    }
    case 2:
      y = preamp.process(x);
      break;
    case 3: {
      const SamplePair u = stage_a_.interpolate(x);
      const float p0 = preamp.process(u.first);
      const float p1 = preamp.process(u.second);
      y = stage_a_.decimate(p0, p1);
      break;
    }
    default: {
      const SamplePair u = stage_a_.interpolate(x);
      const SamplePair v = stage_b_.interpolate(u.first);
      const float pv0 = preamp.process(v.first);
      const float pv1 = preamp.process(v.second);
      const float a = stage_b_.decimate(pv0, pv1);
      const SamplePair w = stage_b_.interpolate(u.second);
      const float pw0 = preamp.process(w.first);
      const float pw1 = preamp.process(w.second);
      const float b = stage_b_.decimate(pw0, pw1);
      // The outer decimation pairs the previous group's second half with
      // this group's first half.
      y = stage_a_.decimate(previous_stage_b_, a);
      previous_stage_b_ = b;
      break;
    }
  }
  return align(y);
}

inline float Oversampler::align(float y) noexcept {
  if (alignment_delay_ == 0) return y;
  const float out = alignment_buffer_[alignment_position_];
  alignment_buffer_[alignment_position_] = y;
  if (++alignment_position_ == alignment_delay_) alignment_position_ = 0;
  return out;
}

}  // namespace fusko::processor
