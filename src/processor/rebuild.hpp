#pragma once
// Capsule, feed and oversampling changes need new preamps, built on the
// background worker and left in a slot that the audio thread only try-locks
// and swaps in place.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "devices/preamp_settings.hpp"
#include "framework/worker.hpp"
#include "processor/oversampler.hpp"

namespace fusko::processor {

struct RebuildRequest {
  devices::PreampSettings settings;
  float trim = 0.5f;
  double sample_rate = 48000.0;
  std::uint8_t feed = 0;
  std::uint8_t capsule = 0;
  std::uint8_t oversampling = 1;  // 0 OFF, 1 2x, 2 4x
};

template <class Preamp>
struct PreparedPreamps {
  std::array<Preamp, 3> preamps;  // left, right, reference
  RebuildRequest request;
  bool taken = false;
};

template <class Preamp>
struct RebuildSlot {
  std::mutex mutex;
  std::optional<PreparedPreamps<Preamp>> prepared;
};

using RebuildWorker = framework::BackgroundWorker<RebuildRequest>;

// Worker side: builds the three preamps for a request and leaves them in the
// slot. What was there before (possibly the old preamps) dies here, off the
// audio thread.
template <class Preamp>
void build_into_slot(const RebuildRequest& r, RebuildSlot<Preamp>& slot) {
  const double fs = r.sample_rate;
  const int mode = oversampling_mode_index(r.oversampling, fs);
  const auto rate = static_cast<float>(internal_rate(fs, mode));
  auto make = [&] {
    Preamp p(fs, r.settings);
    p.set_rate(rate);
    return p;
  };
  std::optional<PreparedPreamps<Preamp>> fresh{PreparedPreamps<Preamp>{{make(), make(), make()}, r, false}};
  {
    std::lock_guard lock(slot.mutex);
    slot.prepared.swap(fresh);
  }
}

}  // namespace fusko::processor
