#pragma once
// The device models the plug-in runs: the carbon-microphone preamp channel
// and the opto limiter channel with the photocells' shared light memory.
#include "devices/light_memory.hpp"
#include "devices/opto_limiter.hpp"
#include "devices/preamp.hpp"

namespace fusko::processor {
struct ProductDevices {
  using Preamp = devices::Preamp;
  using Limiter = devices::OptoLimiter;
  using LightMemory = devices::LightMemory;
};
}  // namespace fusko::processor
