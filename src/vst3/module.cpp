// The module's entry and exit, reference counted (the first entry
// initialises the CLAP side, the exit that brings the count back to zero
// shuts it down), and the factory. The exported names are the system's:
// module_linux.cpp and module_windows.cpp.
#include "vst3/module.hpp"

#include <atomic>
#include <mutex>

#include "loader/proxy_entry.hpp"
#include "vst3/factory.hpp"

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

// Under the module mutex.
void start(ModuleState& s) {
  if (s.initialised) return;
  s.initialised = true;
  s.library = ClapLibrary{};
  s.library.module_path = own_module_path();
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

bool enter_module() noexcept {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  try {
    if (s.entries++ == 0) start(s);
  } catch (...) {
    --s.entries;
    return false;
  }
  return true;
}

bool exit_module() noexcept {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.entries == 0) return false;
  if (--s.entries == 0) stop(s);
  return true;
}

void* module_factory() noexcept {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    try {
      // Hosts that never enter the module still get the plug-in.
      if (s.entries == 0) start(s);
    } catch (...) {
      return nullptr;
    }
  }
  return plugin_factory();
}

}  // namespace fusko::vst3
