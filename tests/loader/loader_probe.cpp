// A minimal host for the loader tests, run as its own process so that every
// run starts with a fresh loader: loader_probe MODULE [--wait]
// Prints what the host sees, one fact per line. With --wait it reads one byte
// from standard input before init, so that several probes can start together.
#include <clap/entry.h>
#include <clap/plugin-factory.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::printf("dlopen %s\n", dlerror());
    return 1;
  }
  const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(module, "clap_entry"));
  if (entry == nullptr) return 1;
  std::printf("clap %u.%u.%u\n", entry->clap_version.major, entry->clap_version.minor, entry->clap_version.revision);
  std::printf("factory before init %d\n", entry->get_factory(CLAP_PLUGIN_FACTORY_ID) != nullptr);
  entry->deinit();
  if (argc > 2 && std::strcmp(argv[2], "--wait") == 0) {
    char byte;
    if (read(0, &byte, 1) != 1) return 1;
  }
  const bool ok = entry->init(argv[1]);
  std::printf("init %d\n", ok);
  const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (factory != nullptr && factory->get_plugin_count(factory) > 0)
    std::printf("plugin %s\n", factory->get_plugin_descriptor(factory, 0)->id);
  if (ok) entry->deinit();
  return 0;
}
