#pragma once
// Edits made in the editor travel to the host as gesture-begin, value and
// gesture-end events. The editor thread pushes them here; the audio thread
// (or the main thread's flush when not processing) drains them.
#include <cstdint>

#include "framework/spsc_ring.hpp"

namespace fusko::framework {

struct GestureEvent {
  enum class Kind : std::uint8_t { begin, value, end };
  Kind kind;
  std::uint32_t param_id;
  double value;
};

using GestureQueue = SpscRing<GestureEvent, 256>;

}  // namespace fusko::framework
