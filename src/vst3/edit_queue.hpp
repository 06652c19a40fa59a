#pragma once
// Edits the plug-in reports (gesture begin, value, gesture end) on its way
// out of process or flush, carried to the main thread, where the component
// handler hears them.
#include <cstdint>

#include "framework/spsc_ring.hpp"

namespace fusko::vst3 {

struct Edit {
  enum class Kind : std::uint8_t { begin, value, end };
  Kind kind;
  std::uint32_t param_id;
  double plain;
};

using EditQueue = framework::SpscRing<Edit, 1024>;

}  // namespace fusko::vst3
