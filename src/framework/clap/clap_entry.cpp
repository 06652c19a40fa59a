// The module's one exported symbol: the CLAP entry with its plug-in factory,
// the bridge's VST3 information and the preset-discovery factory.
#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>
#include <utility>

#include "framework/clap/clap_plugin.hpp"
#include "framework/clap/clap_plugin_info_as_vst3.h"
#include "framework/clap/clap_presets.hpp"
#include "framework/preset_catalogue.hpp"

namespace fusko::framework::clap {
namespace {

// The product's description with its user presets, which only the module has.
const PluginInfo& module_info() {
  static const PluginInfo info = [] {
    PluginInfo out = product_info();
    out.presets = &product_presets();
    return out;
  }();
  return info;
}

const clap_plugin_descriptor_t* descriptor() {
  static const clap_plugin_descriptor_t d = [] {
    const PluginInfo& info = product_info();
    clap_plugin_descriptor_t out{};
    out.clap_version = CLAP_VERSION_INIT;
    out.id = info.id;
    out.name = info.name;
    out.vendor = info.vendor;
    out.url = info.url;
    out.manual_url = info.manual_url;
    out.support_url = info.support_url;
    out.version = info.version;
    out.description = info.description;
    out.features = const_cast<const char**>(info.features);
    return out;
  }();
  return &d;
}

const clap_plugin_factory_t factory = {
    [](const clap_plugin_factory_t*) -> std::uint32_t { return 1; },
    [](const clap_plugin_factory_t*, std::uint32_t index) -> const clap_plugin_descriptor_t* {
      return index == 0 ? descriptor() : nullptr;
    },
    [](const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t* {
      if (host == nullptr || id == nullptr || std::strcmp(id, descriptor()->id) != 0) return nullptr;
      if (!clap_version_is_compatible(host->clap_version)) return nullptr;
      try {
        auto* instance = new ClapPlugin(descriptor(), host, module_info(), create_product_plugin(),
                                       &create_product_editor);
        return instance->clap();
      } catch (...) {
        return nullptr;
      }
    },
};

// What a VST3 bridge needs beyond the descriptor, built on first request.
const clap_plugin_factory_as_vst3_t* vst3_factory() {
  struct ComponentId {
    clap_vst3_component_id_t bytes;
  };
  static const ComponentId component_id = [] {
    ComponentId out{};
    const char* text = product_info().vst3_component_id;
    for (int i = 0; i < 16; ++i) out.bytes[i] = static_cast<std::uint8_t>(text[i]);
#ifdef _WIN32
    // Windows hosts read class ids as COM GUIDs; this order gives the same string form as elsewhere.
    std::swap(out.bytes[0], out.bytes[3]);
    std::swap(out.bytes[1], out.bytes[2]);
    std::swap(out.bytes[4], out.bytes[5]);
    std::swap(out.bytes[6], out.bytes[7]);
#endif
    return out;
  }();
  static const clap_plugin_info_as_vst3_t plugin_info{product_info().vendor, &component_id.bytes,
                                                      product_info().vst3_subcategories};
  static const clap_plugin_factory_as_vst3_t f{
      product_info().vendor, product_info().url, product_info().email,
      [](const clap_plugin_factory_as_vst3_t*, std::uint32_t index) -> const clap_plugin_info_as_vst3_t* {
        return index == 0 ? &plugin_info : nullptr;
      }};
  return &f;
}

}  // namespace
}  // namespace fusko::framework::clap

extern "C" {
__attribute__((visibility("default"))) extern const clap_plugin_entry_t clap_entry;
const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    [](const char*) { return true; },
    [] {},
    [](const char* id) -> const void* {
      if (id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &fusko::framework::clap::factory;
      if (id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_INFO_VST3) == 0)
        return fusko::framework::clap::vst3_factory();
      return fusko::framework::clap::preset_discovery_factory(id, fusko::framework::clap::module_info());
    },
};
}
