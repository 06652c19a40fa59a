// The module's exports on Linux: ModuleEntry and ModuleExit, reference
// counted (the first entry initialises the CLAP side, the exit that brings
// the count back to zero shuts it down), and GetPluginFactory.
#include "vst3/module.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "loader/proxy_entry.hpp"
#include "vst3/factory.hpp"

extern "C" {
__attribute__((visibility("default"))) bool ModuleEntry(void* shared_library_handle);
__attribute__((visibility("default"))) bool ModuleExit();
__attribute__((visibility("default"))) void* GetPluginFactory();
}

namespace fusko::vst3 {

namespace {

struct ModuleState {
  std::mutex mutex;
  unsigned entries = 0;
  bool initialised = false;  // the proxy's init has been called (and not yet its deinit)
  ClapLibrary library;
  std::atomic<const ClapLibrary*> published{nullptr};
};

ModuleState& state() {
  static ModuleState s;
  return s;
}

std::string own_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleEntry), &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
}

// Under the module mutex.
void start(ModuleState& s) {
  if (s.initialised) return;
  s.initialised = true;
  s.library = ClapLibrary{};
  s.library.module_path = own_path();
  const clap_plugin_entry_t& entry = loader::proxy_entry();
  if (s.library.module_path.empty() || !entry.init(s.library.module_path.c_str())) return;
  s.library.plugins = static_cast<const clap_plugin_factory_t*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
  s.library.vst3_info =
      static_cast<const clap_plugin_factory_as_vst3_t*>(entry.get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
  s.published.store(&s.library, std::memory_order_release);
}

// Under the module mutex.
void stop(ModuleState& s) {
  if (!s.initialised) return;
  const bool inited = s.published.load(std::memory_order_relaxed) != nullptr;
  s.published.store(nullptr, std::memory_order_release);
  if (inited) loader::proxy_entry().deinit();
  s.initialised = false;
}

}  // namespace

const ClapLibrary* clap_library() noexcept { return state().published.load(std::memory_order_acquire); }

}  // namespace fusko::vst3

using fusko::vst3::state;

bool ModuleEntry(void*) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  try {
    if (s.entries++ == 0) fusko::vst3::start(s);
  } catch (...) {
    --s.entries;
    return false;
  }
  return true;
}

bool ModuleExit() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.entries == 0) return false;
  if (--s.entries == 0) fusko::vst3::stop(s);
  return true;
}

void* GetPluginFactory() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    try {
      // Hosts that never call ModuleEntry still get the plug-in.
      if (s.entries == 0) fusko::vst3::start(s);
    } catch (...) {
      return nullptr;
    }
  }
  return fusko::vst3::plugin_factory();
}
