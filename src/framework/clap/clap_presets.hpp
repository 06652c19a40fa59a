#pragma once
// Hosts' preset browsers: the preset-discovery factory that lists a product's
// user presets, and the preset-load extension that loads one into an
// instance. Both offer nothing when the product has no presets.
#include "framework/product_hooks.hpp"

namespace fusko::framework::clap {

// The factory for either of its ids, else null. One product per module: the
// first info asked for is the one it serves.
const void* preset_discovery_factory(const char* factory_id, const PluginInfo& info) noexcept;

// The extension for either of its ids when the product has presets, else null.
const void* preset_load_extension(const char* extension_id, const PluginInfo& info) noexcept;

}  // namespace fusko::framework::clap
