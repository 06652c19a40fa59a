// The preset-load extension: a host's preset browser loads a user preset file
// into the instance; a refusal reaches the host's on_error with its reason.
#include "framework/clap/clap_preset_load.h"

#include <cstring>

#include "framework/clap/clap_plugin.hpp"
#include "framework/clap/clap_preset_discovery.h"
#include "framework/clap/clap_presets.hpp"
#include "framework/preset_catalogue.hpp"

namespace fusko::framework::clap {
namespace {

const clap_host_preset_load_t* host_preset_load(const clap_host_t* host) {
  if (host == nullptr || host->get_extension == nullptr) return nullptr;
  const void* ext = host->get_extension(host, CLAP_EXT_PRESET_LOAD);
  if (ext == nullptr) ext = host->get_extension(host, CLAP_EXT_PRESET_LOAD_COMPAT);
  return static_cast<const clap_host_preset_load_t*>(ext);
}

bool load(ClapPlugin& self, std::uint32_t kind, const char* location, const char* load_key) {
  const clap_host_preset_load_t* host = host_preset_load(self.host());
  const auto refuse = [&](const char* why) {
    if (host != nullptr && host->on_error != nullptr) host->on_error(self.host(), kind, location, load_key, 0, why);
    return false;
  };
  if (kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || location == nullptr)
    return refuse("these presets are files: the location must be a file path");
  if (const auto error = self.info().presets->load(self.plugin(), location)) return refuse(error->c_str());
  // Not the user's edits: the host reads the new values without recording them.
  self.rescan_param_values();
  if (host != nullptr && host->loaded != nullptr) host->loaded(self.host(), kind, location, load_key);
  return true;
}

const clap_plugin_preset_load_t preset_load_ext = {
    [](const clap_plugin_t* p, std::uint32_t kind, const char* location, const char* load_key) -> bool {
      try {
        return load(*ClapPlugin::from(p), kind, location, load_key);
      } catch (...) {
        return false;
      }
    },
};

}  // namespace

const void* preset_load_extension(const char* extension_id, const PluginInfo& info) noexcept {
  if (extension_id == nullptr || info.presets == nullptr) return nullptr;
  if (std::strcmp(extension_id, CLAP_EXT_PRESET_LOAD) != 0 && std::strcmp(extension_id, CLAP_EXT_PRESET_LOAD_COMPAT) != 0)
    return nullptr;
  return &preset_load_ext;
}

}  // namespace fusko::framework::clap
