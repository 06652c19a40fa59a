#include <cmath>

#include "processor/devices_in_use.hpp"
#include "processor/signal_chain_impl.hpp"

namespace fusko::processor {

ChainLatency chain_latency(double sample_rate) noexcept {
  ChainLatency l{};
  l.oversampler = static_cast<std::uint32_t>(max_latency_for_rate(sample_rate));
  // Below 4.8 kHz the capsule models' own delay (at most 5 samples at
  // 48 kHz, 0.1 ms) is under half a host sample and rounds to none: the
  // alignment cannot be finer than a sample, so the wet path is left early
  // by that fraction of a sample.
  l.capsule = static_cast<std::uint32_t>(std::lround(sample_rate * 5.0 / 48000.0));
  l.total = l.oversampler + l.capsule;
  return l;
}

std::uint32_t chain_tail(double sample_rate) noexcept {
  return chain_latency(sample_rate).total + static_cast<std::uint32_t>(std::ceil(tail_seconds * sample_rate));
}

std::uint8_t oversampling_setting(float os_value) noexcept {
  if (os_value > 1.0f) return 2;
  if (os_value < 1.0f) return 0;
  return 1;
}

template class SignalChain<ProductDevices>;

}  // namespace fusko::processor
