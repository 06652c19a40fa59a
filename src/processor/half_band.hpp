#pragma once
// One polyphase half-band filter of 4N - 1 taps that doubles the sample rate
// (interpolate) or halves it (decimate); the oversampler chains up to two.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace fusko::processor {

// The oversampler's two stage sizes: the first octave above the host rate,
// and each one above it. Their dot products have constant lengths.
inline constexpr std::size_t long_stage = 20;   // 79 taps
inline constexpr std::size_t short_stage = 6;   // 23 taps

// Two samples at the doubled rate, first earlier in time.
struct SamplePair {
  float first;
  float second;
};

// Modified Bessel function of order 0, summed as its power series; the kernel
// of the Kaiser window the half-band filters are designed with.
[[nodiscard]] double bessel_i0(double z) noexcept;

class HalfBandStage {
public:
  // n >= 1 is the number of distinct non-zero taps on one side of the centre.
  explicit HalfBandStage(std::size_t n);

  // One input sample in, two output samples at twice the rate.
  [[nodiscard]] SamplePair interpolate(float x) noexcept;
  // Two input samples (a earlier) in, one output sample at half the rate.
  [[nodiscard]] float decimate(float a, float b) noexcept;
  // Two stages of the same size stepped together, each result bit for bit
  // what its own call gives: the two dots share their loop so that their
  // chains of additions overlap.
  [[nodiscard]] static std::array<SamplePair, 2> interpolate_pair(HalfBandStage& s, HalfBandStage& t, float xs,
                                                                  float xt) noexcept;
  [[nodiscard]] static std::array<float, 2> decimate_pair(HalfBandStage& s, HalfBandStage& t, float as, float bs,
                                                          float at, float bt) noexcept;
  // Zeroes both directions' histories; ring positions stay where they are,
  // which is harmless because a zero ring reads the same from anywhere.
  void clear() noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return n_; }
  // The 2N-tap polyphase branch, symmetric; the full filter has centre tap
  // 0.5 and taps at odd distance equal to half of these.
  [[nodiscard]] std::span<const float> coefficients() const noexcept { return coefficients_; }

private:
  // Writes x into the interpolation ring; returns the 2N inputs, oldest first.
  const float* push_interpolation(float x) noexcept;
  // Writes b into the branch ring and a into the delay ring; returns the
  // branch's 2N inputs and sets d to the delayed first sample.
  const float* push_decimation(float a, float b, float& d) noexcept;

  std::size_t n_;
  std::vector<float> coefficients_;  // 2N
  // Rings stored twice (each sample at p and p + length) so that every dot
  // product reads one contiguous run without wrapping.
  std::vector<float> interpolation_history_;  // ring of 2N, 4N stored
  std::vector<float> branch_history_;         // ring of 2N, 4N stored
  std::vector<float> delay_history_;          // ring of N, 2N stored
  std::size_t interpolation_position_ = 0;
  std::size_t branch_position_ = 0;
  std::size_t delay_position_ = 0;
};

}  // namespace fusko::processor
