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
// The oversamplers fall back to one preamp at a time for a type without the
// pair step; for the product that would silently lose the paired stages.
static_assert(requires(devices::Preamp& a, devices::Preamp& b, float x) { devices::Preamp::process_pair(a, b, x, x); },
              "the product's preamps step left and right together");
}  // namespace fusko::processor
