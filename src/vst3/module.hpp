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

// What the module's exports do (ModuleEntry/InitDll, ModuleExit/ExitDll,
// GetPluginFactory): entries are counted, the first starts the CLAP side
// and the exit that brings the count to zero stops it; false from an exit
// without an entry.
bool enter_module() noexcept;
bool exit_module() noexcept;
// The factory with a reference for the caller; starts the CLAP side for
// hosts that never enter the module.
void* module_factory() noexcept;

// The module's own file, as the system names it (UTF-8), empty if unknown.
std::string own_module_path();

}  // namespace fusko::vst3
