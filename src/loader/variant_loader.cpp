#include "loader/variant_loader.hpp"

#include "loader/cache.hpp"
#include "loader/platform.hpp"
#include "loader/simd_level.hpp"
#include "util/require.hpp"

namespace fusko::loader {

VariantLoader::VariantLoader(std::span<const Variant> variants, const Environment& env, const CpuProbe& cpu)
    : variants_(variants), env_(env), cpu_(cpu) {
  for (const Variant& v : variants_) {
    FUSKO_REQUIRE(v.level >= 1 && v.level <= 4, "a build's level is 1 to 4");
    FUSKO_REQUIRE(v.digest.size() == 64, "a build's digest is 64 hexadecimal characters");
  }
}

bool VariantLoader::init(const char* plugin_path) {
  std::lock_guard lock(mutex_);
  if (entry_ == nullptr) {
    entry_ = load_build();
    if (entry_ == nullptr) return false;
    init_count_ = 0;
  }
  if (!entry_->init(plugin_path)) return false;
  ++init_count_;
  return true;
}

void VariantLoader::deinit() {
  std::lock_guard lock(mutex_);
  if (entry_ == nullptr || init_count_ == 0) return;
  --init_count_;
  entry_->deinit();
}

const void* VariantLoader::get_factory(const char* factory_id) {
  std::lock_guard lock(mutex_);
  return entry_ != nullptr ? entry_->get_factory(factory_id) : nullptr;
}

std::optional<std::string> VariantLoader::try_variant(const Variant& variant, const clap_plugin_entry_t*& entry) {
  CachedCopy copy = cached_copy(variant, variants_, env_);
  if (!copy.file) return std::move(copy.error);
  const platform::LoadedLibrary library = platform::load_library(std::move(*copy.file), copy.path);
  if (library.handle == nullptr) return "LoadLibrary: chyba " + library.error;
  entry = static_cast<const clap_plugin_entry_t*>(platform::find_symbol(library.handle, "clap_entry"));
  if (entry == nullptr) return std::string("verzia nemá clap_entry");
  return std::nullopt;
}

const clap_plugin_entry_t* VariantLoader::load_build() {
  if (!levels_) {
    const int processor = processor_level(cpu_);
    levels_ = Levels{processor, usable_level(processor, env_.get("ZELK_SIMD"))};
  }
  std::string line = "procesor " + level_name(levels_->processor) + ", použiteľné " + level_name(levels_->usable);
  const clap_plugin_entry_t* entry = nullptr;
  for (const Variant& variant : variants_) {
    if (variant.level > levels_->usable) continue;
    if (const std::optional<std::string> error = try_variant(variant, entry)) {
      line += ", " + level_name(variant.level) + " zlyhala: " + *error;
      entry = nullptr;
      continue;
    }
    line += ", verzia " + level_name(variant.level) + " (cache)";
    break;
  }
  if (entry == nullptr) line += ", ŽIADNA verzia";
  if (const std::optional<std::string> log = env_.get("ZELK_SIMD_LOG"))
    platform::append_to_file(*log, "simd: " + line + "\n");
  return entry;
}

}  // namespace fusko::loader
