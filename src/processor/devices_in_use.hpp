#pragma once
// The device models the plug-in runs: the carbon-microphone preamp channel
// and the opto limiter channel with the photocells' shared light memory.
#include "devices/light_memory.hpp"
#include "devices/opto_limiter.hpp"
#include "devices/preamp.hpp"
#include "processor/opto_schedules.hpp"  // written by the build (tools/opto_schedules)

namespace fusko::processor {
struct ProductDevices {
  using Preamp = devices::Preamp;
  using Limiter = devices::OptoLimiter;
  using LightMemory = devices::LightMemory;
  // A new limiter channel factors with the schedules compiled for it.
  static void prepare(Limiter& limiter) noexcept { limiter.use_compiled_schedules(opto_schedules::kernels); }
};
}  // namespace fusko::processor
