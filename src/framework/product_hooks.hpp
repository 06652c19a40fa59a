#pragma once
// What the product supplies to the plug-in faces: its description and a way
// to make an instance. Defined once by the product, linked into the module.
#include <memory>

#include "framework/plugin.hpp"

namespace fusko::framework {

struct PluginInfo {
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;  // null-terminated
  const char* aux_input_name;   // stereo auxiliary input
};

const PluginInfo& product_info() noexcept;
std::unique_ptr<Plugin> create_product_plugin();

}  // namespace fusko::framework
