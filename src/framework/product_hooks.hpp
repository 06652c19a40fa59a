#pragma once
// What the product supplies to the plug-in faces: its description, a way
// to make an instance and, from the editor side, a way to make its editor.
// Defined once by the product, linked into the module.
#include <memory>

#include "framework/editor_host.hpp"
#include "framework/plugin.hpp"

namespace fusko::framework {

class PresetCatalogue;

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
  // For a CLAP-to-VST3 bridge.
  const char* email = nullptr;               // support address
  const char* vst3_subcategories = nullptr;  // "Fx|Dynamics"
  const char* vst3_component_id = nullptr;   // 16 characters, the class id's bytes as written; never changes
  // User presets offered to hosts' preset browsers; null: none.
  const PresetCatalogue* presets = nullptr;
};

const PluginInfo& product_info() noexcept;
std::unique_ptr<Plugin> create_product_plugin();
// Defined by the editor; the context outlives the editor it is given to.
std::unique_ptr<Editor> create_product_editor(Plugin& plugin, EditContext& context);

}  // namespace fusko::framework
