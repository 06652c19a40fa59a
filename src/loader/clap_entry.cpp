// The outer module's one exported symbol: the proxy entry in front of the
// build that suits this processor.
#include <clap/entry.h>

#include "loader/proxy_entry.hpp"

extern "C" {
#if defined(_WIN32)
__declspec(dllexport) extern const clap_plugin_entry_t clap_entry;
#else
__attribute__((visibility("default"))) extern const clap_plugin_entry_t clap_entry;
#endif
const clap_plugin_entry_t clap_entry = {fusko::loader::proxy_clap_version, &fusko::loader::proxy_init,
                                        &fusko::loader::proxy_deinit, &fusko::loader::proxy_get_factory};
}
