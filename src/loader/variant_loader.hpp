#pragma once
// The CLAP entry of the outer module, one per process: on the first init it
// picks the best build the processor can run, makes sure a verified copy is
// in the cache, loads it and from then on forwards init, deinit and
// get_factory to that build's own entry. All three may be called from any
// thread; one mutex serialises them, loading included.
#include <clap/entry.h>

#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "loader/cpu_level.hpp"
#include "loader/environment.hpp"
#include "loader/variant.hpp"

namespace fusko::loader {

class VariantLoader {
public:
  // `variants` in the order they are tried (highest level first); all three
  // must outlive the loader.
  VariantLoader(std::span<const Variant> variants, const Environment& env, const CpuProbe& cpu);
  VariantLoader(const VariantLoader&) = delete;
  VariantLoader& operator=(const VariantLoader&) = delete;

  // Loads a build unless one is loaded, then forwards; true only when a build
  // is loaded and its init accepted `plugin_path`.
  bool init(const char* plugin_path);
  // Forwards when a forwarded init has not been matched yet.
  void deinit();
  // The loaded build's answer; null while none is loaded.
  const void* get_factory(const char* factory_id);

private:
  struct Levels {
    int processor;
    int usable;
  };
  const clap_plugin_entry_t* load_build();
  std::optional<std::string> try_variant(const Variant& variant, const clap_plugin_entry_t*& entry);

  std::mutex mutex_;
  const std::span<const Variant> variants_;
  const Environment& env_;
  const CpuProbe& cpu_;
  std::optional<Levels> levels_;  // computed once, on the first load
  const clap_plugin_entry_t* entry_ = nullptr;
  unsigned init_count_ = 0;
};

}  // namespace fusko::loader
