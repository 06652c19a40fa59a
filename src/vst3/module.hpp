#pragma once
// The CLAP side of this VST3 module: the proxy entry's factories, fetched
// when the module is entered (ModuleEntry, or GetPluginFactory for hosts
// that skip it) and let go when the last ModuleExit leaves it.
#include <clap/plugin-factory.h>

#include <string>

#include "framework/clap/clap_plugin_info_as_vst3.h"

namespace fusko::vst3 {

struct ClapLibrary {
  std::string module_path;  // the .so inside the bundle, as handed to the proxy's init
  const clap_plugin_factory_t* plugins = nullptr;
  const clap_plugin_factory_as_vst3_t* vst3_info = nullptr;  // null: the build offers none
};

// Null while the module is not entered or when the proxy's init failed.
const ClapLibrary* clap_library() noexcept;

}  // namespace fusko::vst3
