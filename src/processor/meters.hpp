#pragma once
// Live values only the audio thread can compute, published once per block
// for the editor: plain 32-bit stores and loads, no lock.
#include <atomic>

namespace fusko::processor {

struct MeterBlock {
  std::atomic<float> gain_reduction_db{0.0f};  // never above 0
  std::atomic<float> lamp_current_ma{0.0f};
};

}  // namespace fusko::processor
