#pragma once
// The plug-in side of the private meter extension.
#include "framework/clap/clap_meter_ext.h"

namespace fusko::framework::clap {

// The extension table; its get reads the framework plug-in's meter_values.
const fusko_plugin_meters_t* meter_extension() noexcept;

}  // namespace fusko::framework::clap
