// The outer module's one exported symbol: the proxy entry in front of the
// build that suits this processor.
#include <clap/entry.h>

#include "loader/proxy_entry.hpp"

extern "C" {
__attribute__((visibility("default"))) extern const clap_plugin_entry_t clap_entry;
const clap_plugin_entry_t clap_entry = {fusko::loader::proxy_clap_version, &fusko::loader::proxy_init,
                                        &fusko::loader::proxy_deinit, &fusko::loader::proxy_get_factory};
}
