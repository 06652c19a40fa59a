#include "processor/oversampler.hpp"

#include "util/require.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fusko::processor {
namespace {

using oversampler_detail::falling_delay;
using oversampler_detail::rising_delay;

constexpr std::size_t mode_count = max_oversampling_mode - min_oversampling_mode + 1;

constexpr std::array<std::size_t, mode_count> latencies = [] {
  std::array<std::size_t, mode_count> l{};
  for (int mode = min_oversampling_mode; mode <= max_oversampling_mode; ++mode)
    l[static_cast<std::size_t>(mode - min_oversampling_mode)] =
        mode < 2 ? falling_delay(2 - mode) : (mode == 2 ? 0 : rising_delay(mode - 2, 1));
  return l;
}();
static_assert(latencies[0 - min_oversampling_mode] == 181 && latencies[1 - min_oversampling_mode] == 79 &&
                  latencies[3 - min_oversampling_mode] == 39 && latencies[4 - min_oversampling_mode] == 45,
              "the rate families' modes keep their latencies");

// The families' bands: 0 (44.1/48 kHz, from 16 kHz), 1 (88.2/96 kHz), 2
// (176.4/192 kHz, up to 384 kHz). Outside them band b is the octave
// [33, 66) kHz × 2^b of the host rate, continuing the families' 66 and
// 132 kHz boundaries.
int rate_band(double host_rate) noexcept {
  if (host_rate >= min_family_rate && host_rate <= max_family_rate) {
    if (host_rate < 66000.0) return 0;
    if (host_rate < 132000.0) return 1;
    return 2;
  }
  int band = 0;
  while (band > -max_octaves_up + 2 && host_rate < std::ldexp(33000.0, band)) --band;
  while (band < max_octaves_down && host_rate >= std::ldexp(66000.0, band)) ++band;
  return band;
}

int setting_of(int os_setting) noexcept { return os_setting < 1 ? 0 : (os_setting == 1 ? 1 : 2); }

}  // namespace

int oversampling_mode_index(int os_setting, double host_rate) noexcept {
  return setting_of(os_setting) + 2 - rate_band(host_rate);
}

std::size_t max_latency_for_rate(double host_rate) noexcept {
  std::size_t lmax = 0;
  for (int os = 0; os <= 2; ++os) lmax = std::max(lmax, mode_latency(oversampling_mode_index(os, host_rate)));
  return lmax;
}

int max_octaves_for_rate(double host_rate) noexcept {
  int octaves = 0;
  for (int os = 0; os <= 2; ++os) octaves = std::max(octaves, std::abs(oversampling_mode_index(os, host_rate) - 2));
  return octaves;
}

std::size_t mode_latency(int mode) noexcept {
  FUSKO_REQUIRE(mode >= min_oversampling_mode && mode <= max_oversampling_mode,
                "oversampling mode must be -4 ... 10");
  return latencies[static_cast<std::size_t>(mode - min_oversampling_mode)];
}

double internal_rate(double host_rate, int mode) noexcept {
  FUSKO_REQUIRE(mode >= min_oversampling_mode && mode <= max_oversampling_mode,
                "oversampling mode must be -4 ... 10");
  return std::ldexp(host_rate, mode - 2);
}

Oversampler::Oversampler(std::size_t lmax, int mode, int octaves) : alignment_buffer_(lmax, 0.0f), lmax_(lmax) {
  FUSKO_REQUIRE(octaves >= 1 && octaves <= max_octaves_up, "oversampler octaves must be 1 ... 8");
  stages_.reserve(static_cast<std::size_t>(octaves));
  stages_.emplace_back(oversampler_detail::long_stage);
  for (int level = 1; level < octaves; ++level) stages_.emplace_back(oversampler_detail::short_stage);
  set_mode(mode);
}

void Oversampler::set_mode(int mode) noexcept {
  const std::size_t latency = mode_latency(mode);
  FUSKO_REQUIRE(static_cast<std::size_t>(std::abs(mode - 2)) <= stages_.size(),
                "oversampler mode spans more octaves than it was built for");
  mode_ = mode;
  const std::size_t padding = lmax_ > latency ? lmax_ - latency : 0;
  alignment_delay_ = std::min(alignment_buffer_.size(), padding);
  clear();
}

void Oversampler::clear() noexcept {
  for (HalfBandStage& s : stages_) s.clear();
  std::fill(alignment_buffer_.begin(), alignment_buffer_.end(), 0.0f);
  alignment_position_ = 0;
  phase_ = 0;
  held_.fill(0.0f);
  carried_.fill(0.0f);
  queued_.fill(0.0f);
  queued_next_ = 0;
}

}  // namespace fusko::processor
