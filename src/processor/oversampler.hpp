#pragma once
// Runs one preamp channel at its internal rate (about 48, 96 or 192 kHz
// whatever the host rate) through a chain of half-band stages, and pads every
// mode with an alignment delay to the same total latency at a given host rate.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "processor/half_band.hpp"

namespace fusko::processor {

// A mode runs the preamp at host × 2^(mode − 2): modes 0 … 4 (a quarter to
// four times the host rate) serve the rate families from 16 to 384 kHz; the
// lower modes (down to host / 64) serve rates above them, the higher ones (up
// to host × 256) rates below.
inline constexpr int max_octaves_down = 6;
inline constexpr int max_octaves_up = 8;
inline constexpr int min_oversampling_mode = 2 - max_octaves_down;
inline constexpr int max_oversampling_mode = 2 + max_octaves_up;
// The host rates whose modes the three rate families fix.
inline constexpr double min_family_rate = 16000.0;
inline constexpr double max_family_rate = 384000.0;

// `os` (0 OFF, 1 2x, 2 4x; below 0 reads as OFF, above 2 as 4x) and the host
// rate give the mode. From 16 to 384 kHz: +2 below 66 kHz, +1 below 132 kHz,
// +0 from 132 kHz. Outside, the host rate's octave band [33, 66) kHz × 2^b
// gives +2 − b, so that OFF runs the preamp at 33 … 66 kHz. The capsule
// filters' corners above 0.45 of the preamp's rate (the "387" low-pass at
// 18.9 kHz when OFF runs below 42 kHz) are held there, as at the families'
// low rates.
[[nodiscard]] int oversampling_mode_index(int os_setting, double host_rate) noexcept;
// Largest latency among the modes usable at this host rate: 45, 79 or 181
// for the three families.
[[nodiscard]] std::size_t max_latency_for_rate(double host_rate) noexcept;
// The most octaves between the host rate and the preamp's among the modes
// usable at this host rate: 2 for the three families.
[[nodiscard]] int max_octaves_for_rate(double host_rate) noexcept;
// Host samples by which the resampling of a mode delays the signal.
[[nodiscard]] std::size_t mode_latency(int mode) noexcept;
// Rate at which the preamp runs in a mode.
[[nodiscard]] double internal_rate(double host_rate, int mode) noexcept;

class Oversampler {
public:
  // lmax: the total latency every mode is padded to (max_latency_for_rate);
  // octaves: the most any mode it is set to spans (max_octaves_for_rate).
  Oversampler(std::size_t lmax, int mode, int octaves = max_octaves_up);

  // Changes the mode and clears everything; the preamp's rate is the caller's.
  void set_mode(int mode) noexcept;
  // Zeroes histories, counters, held values and the alignment buffer.
  void clear() noexcept;

  [[nodiscard]] int mode() const noexcept { return mode_; }
  [[nodiscard]] std::size_t alignment_delay() const noexcept { return alignment_delay_; }

  // One host-rate sample in and out; calls preamp.process(float) -> float
  // once per internal-rate sample (every 2^k-th host sample, or 2^k times
  // per host sample).
  template <class Preamp>
  float process(float x, Preamp& preamp) noexcept;
  // The same for two channels in the same mode, each as its own process call
  // gives it: their internal-rate samples go through Preamp::process_pair
  // where the preamp type has one, two at a time.
  template <class Preamp>
  static std::array<float, 2> process_pair(Oversampler& a, Oversampler& b, float xa, float xb, Preamp& pa,
                                           Preamp& pb) noexcept;

private:
  static constexpr std::size_t max_group = std::size_t{1} << max_octaves_down;
  // The most internal-rate samples one host sample makes.
  static constexpr std::size_t max_burst = std::size_t{1} << max_octaves_up;
  using Burst = std::array<float, max_burst>;

  // A host sample is split around its preamp calls: spread writes the
  // internal-rate inputs it makes and returns their number, gather takes
  // their outputs and returns the host-rate output. Every filter stage sees
  // its calls in the order of the interleaved recursion: interpolation and
  // decimation keep separate histories.
  std::size_t spread(float x, Burst& in) noexcept;
  float gather(const Burst& out) noexcept;
  template <int Levels, int Level>
  void spread_up(float x, float* in) noexcept;
  template <int Levels, int Level>
  float gather_up(const float* out) noexcept;
  // Both channels in the same rising mode: each stage of one steps with the
  // same stage of the other.
  static std::size_t spread_pair(Oversampler& a, Oversampler& b, float xa, float xb, Burst& in_a,
                                 Burst& in_b) noexcept;
  static std::array<float, 2> gather_pair(Oversampler& a, Oversampler& b, const Burst& out_a,
                                          const Burst& out_b) noexcept;
  template <int Levels, int Level>
  static void spread_up_pair(Oversampler& a, Oversampler& b, float xa, float xb, float* in_a, float* in_b) noexcept;
  template <int Levels, int Level>
  static std::array<float, 2> gather_up_pair(Oversampler& a, Oversampler& b, const float* out_a,
                                             const float* out_b) noexcept;
  template <int Levels>
  std::size_t spread_down(float x, Burst& in) noexcept;
  template <int Levels>
  float gather_down(const Burst& out) noexcept;
  template <int Levels, int Level>
  void rise(float v, float* out) noexcept;
  // Rising rates use the long stage next to the host rate, falling rates
  // next to the preamp's: the long stage sits where the band edge is.
  template <int Levels, int Level>
  HalfBandStage& down_stage() noexcept {
    return stages_[Level == Levels ? 0 : Level];
  }
  float align(float y) noexcept;

  std::vector<HalfBandStage> stages_;  // [0] the 79-tap stage, then 23-tap ones, one per octave
  std::vector<float> alignment_buffer_;
  std::size_t lmax_;
  std::size_t alignment_delay_ = 0;
  std::size_t alignment_position_ = 0;
  std::size_t phase_ = 0;                                // within a group of 2^k host samples
  std::array<float, max_octaves_down> held_{};           // first of a pair, per falling level
  std::array<float, max_octaves_up> carried_{};          // second of a pair, per rising level
  std::array<float, max_group> queued_{};                // one group's outputs, computed ahead
  std::size_t queued_next_ = 0;                          // falling: the output of the sample spread
  int mode_ = 2;
};

namespace oversampler_detail {

using processor::long_stage;
using processor::short_stage;

// Delay (in samples of the lower rate) of rising `levels` octaves from the
// host rate and back, measured from level `from` inward. A stage's round trip
// is 4N − 2 samples of its upper rate; when the inner delay is odd, the
// decimator pairs the previous group's second sample with this group's first,
// which adds one sample and keeps the latency whole.
constexpr std::size_t rising_delay(int levels, int from) {
  std::size_t inner = 0;
  for (int level = levels; level >= from; --level) {
    const std::size_t n = level == 1 ? long_stage : short_stage;
    inner = (4 * n - 2 + inner + inner % 2) / 2;
  }
  return inner;
}

constexpr bool pairs_across(int levels, int level) {
  return level < levels && rising_delay(levels, level + 1) % 2 == 1;
}

// Falling `levels` octaves: each level's decimator and interpolator together
// delay by 2N − 1 samples of its lower rate, and the outputs of a group of
// 2^k host samples come out from its last sample on.
constexpr std::size_t falling_delay(int levels) {
  std::size_t total = (std::size_t{1} << levels) - 1;
  for (int level = 1; level <= levels; ++level) {
    const std::size_t n = level == levels ? long_stage : short_stage;
    total += (std::size_t{1} << level) * (2 * n - 1);
  }
  return total;
}

}  // namespace oversampler_detail

template <int Levels, int Level>
void Oversampler::spread_up(float x, float* in) noexcept {
  const SamplePair u = stages_[Level - 1].interpolate(x);
  if constexpr (Level == Levels) {
    in[0] = u.first;
    in[1] = u.second;
  } else {
    spread_up<Levels, Level + 1>(u.first, in);
    spread_up<Levels, Level + 1>(u.second, in + (std::size_t{1} << (Levels - Level)));
  }
}

template <int Levels, int Level>
float Oversampler::gather_up(const float* out) noexcept {
  HalfBandStage& stage = stages_[Level - 1];
  float a;
  float b;
  if constexpr (Level == Levels) {
    a = out[0];
    b = out[1];
  } else {
    a = gather_up<Levels, Level + 1>(out);
    b = gather_up<Levels, Level + 1>(out + (std::size_t{1} << (Levels - Level)));
  }
  if constexpr (oversampler_detail::pairs_across(Levels, Level)) {
    const float y = stage.decimate(carried_[Level - 1], a);
    carried_[Level - 1] = b;
    return y;
  } else {
    return stage.decimate(a, b);
  }
}

template <int Levels, int Level>
void Oversampler::spread_up_pair(Oversampler& a, Oversampler& b, float xa, float xb, float* in_a,
                                 float* in_b) noexcept {
  const std::array<SamplePair, 2> u =
      HalfBandStage::interpolate_pair(a.stages_[Level - 1], b.stages_[Level - 1], xa, xb);
  if constexpr (Level == Levels) {
    in_a[0] = u[0].first;
    in_a[1] = u[0].second;
    in_b[0] = u[1].first;
    in_b[1] = u[1].second;
  } else {
    constexpr std::size_t half = std::size_t{1} << (Levels - Level);
    spread_up_pair<Levels, Level + 1>(a, b, u[0].first, u[1].first, in_a, in_b);
    spread_up_pair<Levels, Level + 1>(a, b, u[0].second, u[1].second, in_a + half, in_b + half);
  }
}

template <int Levels, int Level>
std::array<float, 2> Oversampler::gather_up_pair(Oversampler& a, Oversampler& b, const float* out_a,
                                                 const float* out_b) noexcept {
  std::array<float, 2> first;
  std::array<float, 2> second;
  if constexpr (Level == Levels) {
    first = {out_a[0], out_b[0]};
    second = {out_a[1], out_b[1]};
  } else {
    constexpr std::size_t half = std::size_t{1} << (Levels - Level);
    first = gather_up_pair<Levels, Level + 1>(a, b, out_a, out_b);
    second = gather_up_pair<Levels, Level + 1>(a, b, out_a + half, out_b + half);
  }
  HalfBandStage& sa = a.stages_[Level - 1];
  HalfBandStage& sb = b.stages_[Level - 1];
  if constexpr (oversampler_detail::pairs_across(Levels, Level)) {
    const std::array<float, 2> y =
        HalfBandStage::decimate_pair(sa, sb, a.carried_[Level - 1], first[0], b.carried_[Level - 1], first[1]);
    a.carried_[Level - 1] = second[0];
    b.carried_[Level - 1] = second[1];
    return y;
  } else {
    return HalfBandStage::decimate_pair(sa, sb, first[0], second[0], first[1], second[1]);
  }
}

template <int Levels>
std::size_t Oversampler::spread_down(float x, Burst& in) noexcept {
  constexpr std::size_t group = std::size_t{1} << Levels;
  const std::size_t phase = phase_;
  phase_ = (phase + 1) & (group - 1);
  // Level j holds the first sample of its pair on phases whose bit j − 1 is
  // clear and decimates on the others: a binary count down the levels.
  float v = x;
  bool reached = true;
  [&]<int... J>(std::integer_sequence<int, J...>) {
    (([&] {
       if (!reached) return;
       if (((phase >> J) & 1u) == 0) {
         held_[J] = v;
         reached = false;
       } else {
         v = down_stage<Levels, J + 1>().decimate(held_[J], v);
       }
     }()),
     ...);
  }(std::make_integer_sequence<int, Levels>{});
  if (!reached) {
    queued_next_ = phase + 1;
    return 0;
  }
  // The group's last sample: one preamp call, and the group's outputs.
  queued_next_ = 0;
  in[0] = v;
  return 1;
}

template <int Levels>
float Oversampler::gather_down(const Burst& out) noexcept {
  if (queued_next_ == 0) rise<Levels, Levels>(out[0], queued_.data());
  return queued_[queued_next_];
}

template <int Levels, int Level>
void Oversampler::rise(float v, float* out) noexcept {
  const SamplePair u = down_stage<Levels, Level>().interpolate(v);
  if constexpr (Level == 1) {
    out[0] = u.first;
    out[1] = u.second;
  } else {
    rise<Levels, Level - 1>(u.first, out);
    rise<Levels, Level - 1>(u.second, out + (std::size_t{1} << (Level - 1)));
  }
}

inline std::size_t Oversampler::spread(float x, Burst& in) noexcept {
  switch (mode_) {
    case -4: return spread_down<6>(x, in);
    case -3: return spread_down<5>(x, in);
    case -2: return spread_down<4>(x, in);
    case -1: return spread_down<3>(x, in);
    case 0: return spread_down<2>(x, in);
    case 1: return spread_down<1>(x, in);
    case 2: in[0] = x; return 1;
    case 3: spread_up<1, 1>(x, in.data()); return 2;
    case 4: spread_up<2, 1>(x, in.data()); return 4;
    case 5: spread_up<3, 1>(x, in.data()); return 8;
    case 6: spread_up<4, 1>(x, in.data()); return 16;
    case 7: spread_up<5, 1>(x, in.data()); return 32;
    case 8: spread_up<6, 1>(x, in.data()); return 64;
    case 9: spread_up<7, 1>(x, in.data()); return 128;
    default: spread_up<8, 1>(x, in.data()); return 256;
  }
}

inline float Oversampler::gather(const Burst& out) noexcept {
  float y = 0.0f;
  switch (mode_) {
    case -4: y = gather_down<6>(out); break;
    case -3: y = gather_down<5>(out); break;
    case -2: y = gather_down<4>(out); break;
    case -1: y = gather_down<3>(out); break;
    case 0: y = gather_down<2>(out); break;
    case 1: y = gather_down<1>(out); break;
    case 2: y = out[0]; break;
    case 3: y = gather_up<1, 1>(out.data()); break;
    case 4: y = gather_up<2, 1>(out.data()); break;
    case 5: y = gather_up<3, 1>(out.data()); break;
    case 6: y = gather_up<4, 1>(out.data()); break;
    case 7: y = gather_up<5, 1>(out.data()); break;
    case 8: y = gather_up<6, 1>(out.data()); break;
    case 9: y = gather_up<7, 1>(out.data()); break;
    default: y = gather_up<8, 1>(out.data()); break;
  }
  return align(y);
}

inline std::size_t Oversampler::spread_pair(Oversampler& a, Oversampler& b, float xa, float xb, Burst& in_a,
                                            Burst& in_b) noexcept {
  switch (a.mode_) {
    case 3: spread_up_pair<1, 1>(a, b, xa, xb, in_a.data(), in_b.data()); return 2;
    case 4: spread_up_pair<2, 1>(a, b, xa, xb, in_a.data(), in_b.data()); return 4;
    case 5: spread_up_pair<3, 1>(a, b, xa, xb, in_a.data(), in_b.data()); return 8;
    case 6: spread_up_pair<4, 1>(a, b, xa, xb, in_a.data(), in_b.data()); return 16;
    case 7: spread_up_pair<5, 1>(a, b, xa, xb, in_a.data(), in_b.data()); return 32;
    case 8: spread_up_pair<6, 1>(a, b, xa, xb, in_a.data(), in_b.data()); return 64;
    case 9: spread_up_pair<7, 1>(a, b, xa, xb, in_a.data(), in_b.data()); return 128;
    default: spread_up_pair<8, 1>(a, b, xa, xb, in_a.data(), in_b.data()); return 256;
  }
}

inline std::array<float, 2> Oversampler::gather_pair(Oversampler& a, Oversampler& b, const Burst& out_a,
                                                     const Burst& out_b) noexcept {
  std::array<float, 2> y;
  switch (a.mode_) {
    case 3: y = gather_up_pair<1, 1>(a, b, out_a.data(), out_b.data()); break;
    case 4: y = gather_up_pair<2, 1>(a, b, out_a.data(), out_b.data()); break;
    case 5: y = gather_up_pair<3, 1>(a, b, out_a.data(), out_b.data()); break;
    case 6: y = gather_up_pair<4, 1>(a, b, out_a.data(), out_b.data()); break;
    case 7: y = gather_up_pair<5, 1>(a, b, out_a.data(), out_b.data()); break;
    case 8: y = gather_up_pair<6, 1>(a, b, out_a.data(), out_b.data()); break;
    case 9: y = gather_up_pair<7, 1>(a, b, out_a.data(), out_b.data()); break;
    default: y = gather_up_pair<8, 1>(a, b, out_a.data(), out_b.data()); break;
  }
  return {a.align(y[0]), b.align(y[1])};
}

template <class Preamp>
float Oversampler::process(float x, Preamp& preamp) noexcept {
  Burst in, out;  // only the first n are written and read
  const std::size_t n = spread(x, in);
  for (std::size_t i = 0; i < n; ++i) out[i] = preamp.process(in[i]);
  return gather(out);
}

template <class Preamp>
std::array<float, 2> Oversampler::process_pair(Oversampler& a, Oversampler& b, float xa, float xb, Preamp& pa,
                                               Preamp& pb) noexcept {
  Burst in_a, in_b, out_a, out_b;  // only the first n are written and read
  const bool rising_together = a.mode_ == b.mode_ && a.mode_ > 2;
  const std::size_t na = rising_together ? spread_pair(a, b, xa, xb, in_a, in_b) : a.spread(xa, in_a);
  const std::size_t nb = rising_together ? na : b.spread(xb, in_b);
  std::size_t i = 0;
  if constexpr (requires { Preamp::process_pair(pa, pb, xa, xb); }) {
    for (; i < std::min(na, nb); ++i) {
      const std::array<float, 2> y = Preamp::process_pair(pa, pb, in_a[i], in_b[i]);
      out_a[i] = y[0];
      out_b[i] = y[1];
    }
  }
  for (std::size_t k = i; k < na; ++k) out_a[k] = pa.process(in_a[k]);
  for (std::size_t k = i; k < nb; ++k) out_b[k] = pb.process(in_b[k]);
  if (rising_together) return gather_pair(a, b, out_a, out_b);
  return {a.gather(out_a), b.gather(out_b)};
}

inline float Oversampler::align(float y) noexcept {
  if (alignment_delay_ == 0) return y;
  const float out = alignment_buffer_[alignment_position_];
  alignment_buffer_[alignment_position_] = y;
  if (++alignment_position_ == alignment_delay_) alignment_position_ = 0;
  return out;
}

}  // namespace fusko::processor
