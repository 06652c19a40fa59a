#pragma once
// The outer module's CLAP entry: the process-wide loader over the builds
// embedded in this module. The CLAP module exports it as clap_entry; the
// VST3 bridge is linked against it directly.
#include <clap/entry.h>

namespace fusko::loader {

inline constexpr clap_version_t proxy_clap_version{1, 2, 2};

bool proxy_init(const char* plugin_path) noexcept;
void proxy_deinit() noexcept;
const void* proxy_get_factory(const char* factory_id) noexcept;

const clap_plugin_entry_t& proxy_entry() noexcept;

}  // namespace fusko::loader
