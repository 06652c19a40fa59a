#include "loader/proxy_entry.hpp"

#include "loader/variant_loader.hpp"

namespace fusko::loader {
namespace {

VariantLoader& process_loader() {
  static VariantLoader loader(embedded_variants(), process_environment(), hardware_cpu());
  return loader;
}

}  // namespace

// Nothing may escape through the C ABI: running out of memory while loading
// is a failed init, like any other.
bool proxy_init(const char* plugin_path) noexcept {
  try {
    return process_loader().init(plugin_path);
  } catch (...) {
    return false;
  }
}

void proxy_deinit() noexcept {
  try {
    process_loader().deinit();
  } catch (...) {
  }
}

const void* proxy_get_factory(const char* factory_id) noexcept {
  try {
    return process_loader().get_factory(factory_id);
  } catch (...) {
    return nullptr;
  }
}

const clap_plugin_entry_t& proxy_entry() noexcept {
  static const clap_plugin_entry_t entry{proxy_clap_version, &proxy_init, &proxy_deinit, &proxy_get_factory};
  return entry;
}

}  // namespace fusko::loader
