// A stand-in build for the loader tests: a CLAP entry that records what is
// forwarded to it and refuses the plug-in path "refuse". Without
// FAKE_BUILD_NAME it exports no clap_entry at all.
#include "fake_build.hpp"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>

#ifdef FAKE_BUILD_NAME
namespace {

fusko::test::loader::FakeBuildState state{FAKE_BUILD_NAME, 0, 0, {}};
const int plugin_factory_marker = 0;

}  // namespace

extern "C" {
__attribute__((visibility("default"))) extern const clap_plugin_entry_t clap_entry;
const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    [](const char* path) {
      ++state.inits;
      std::strncpy(state.last_path, path, sizeof state.last_path - 1);
      return std::strcmp(path, "refuse") != 0;
    },
    [] { ++state.deinits; },
    [](const char* id) -> const void* {
      if (std::strcmp(id, fusko::test::loader::fake_state_factory_id) == 0) return &state;
      if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &plugin_factory_marker;
      return nullptr;
    },
};
}
#else
extern "C" __attribute__((visibility("default"))) int not_a_clap_entry() { return 1; }
#endif
