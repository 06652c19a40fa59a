// The module's exports on Linux: ModuleEntry, ModuleExit and GetPluginFactory.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "vst3/module.hpp"

extern "C" {
__attribute__((visibility("default"))) bool ModuleEntry(void* shared_library_handle);
__attribute__((visibility("default"))) bool ModuleExit();
__attribute__((visibility("default"))) void* GetPluginFactory();
}

namespace fusko::vst3 {

std::string own_module_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleEntry), &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
}

}  // namespace fusko::vst3

bool ModuleEntry(void*) { return fusko::vst3::enter_module(); }
bool ModuleExit() { return fusko::vst3::exit_module(); }
void* GetPluginFactory() { return fusko::vst3::module_factory(); }
