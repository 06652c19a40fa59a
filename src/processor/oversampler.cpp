#include "processor/oversampler.hpp"

#include "util/require.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fusko::processor {
namespace {

constexpr std::size_t stage_a_size = 20;  // 79 taps
constexpr std::size_t stage_b_size = 6;   // 23 taps
constexpr std::array<std::size_t, oversampling_mode_count> latencies = {181, 79, 0, 39, 45};
constexpr std::array<double, oversampling_mode_count> rate_factors = {0.25, 0.5, 1.0, 2.0, 4.0};

// 0: the 44.1/48 kHz family, 1: 88.2/96 kHz, 2: 176.4/192 kHz.
int rate_band(double host_rate) noexcept {
  if (host_rate < 66000.0) return 0;
  if (host_rate < 132000.0) return 1;
  return 2;
}

}  // namespace

std::uint8_t oversampling_mode_index(int os_setting, double host_rate) noexcept {
  const int setting = os_setting < 1 ? 0 : (os_setting == 1 ? 1 : 2);
  return static_cast<std::uint8_t>(setting + 2 - rate_band(host_rate));
}

std::size_t max_latency_for_rate(double host_rate) noexcept {
  static constexpr std::array<std::size_t, 3> by_band = {45, 79, 181};
  return by_band[static_cast<std::size_t>(rate_band(host_rate))];
}

std::size_t mode_latency(std::uint8_t mode) noexcept {
  FUSKO_REQUIRE(mode < oversampling_mode_count, "oversampling mode must be 0 ... 4");
  return latencies[mode];
}

double internal_rate(double host_rate, std::uint8_t mode) noexcept {
  FUSKO_REQUIRE(mode < oversampling_mode_count, "oversampling mode must be 0 ... 4");
  return host_rate * rate_factors[mode];
}

Oversampler::Oversampler(std::size_t lmax, std::uint8_t mode)
    : stage_a_(stage_a_size), stage_b_(stage_b_size), alignment_buffer_(lmax, 0.0f), lmax_(lmax) {
  set_mode(mode);
}

void Oversampler::set_mode(std::uint8_t mode) noexcept {
  const std::size_t latency = mode_latency(mode);
  mode_ = mode;
  const std::size_t padding = lmax_ > latency ? lmax_ - latency : 0;
  alignment_delay_ = std::min(alignment_buffer_.size(), padding);
  clear();
}

void Oversampler::clear() noexcept {
  stage_a_.clear();
  stage_b_.clear();
  std::fill(alignment_buffer_.begin(), alignment_buffer_.end(), 0.0f);
  alignment_position_ = 0;
  phase_ = 0;
  held_input_ = 0.0f;
  held_half_rate_ = 0.0f;
  previous_stage_b_ = 0.0f;
  queued_ = {0.0f, 0.0f, 0.0f};
}

}  // namespace fusko::processor
