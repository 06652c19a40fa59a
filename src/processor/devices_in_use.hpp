#pragma once
// The device models the plug-in runs: the carbon-microphone preamp channel;
// the limiter is still its stand-in.
#include "devices/preamp.hpp"
#include "devices/stand_in.hpp"

namespace fusko::processor {
struct ProductDevices {
  using Preamp = devices::Preamp;
  using Limiter = devices::StandInLimiter;
  using LightMemory = devices::StandInLightMemory;
};
}  // namespace fusko::processor
