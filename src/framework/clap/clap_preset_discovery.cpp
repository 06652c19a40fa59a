// The preset-discovery factory: one provider that declares the user preset
// folder and describes each file in it as the editor's browser lists it.
#include "framework/clap/clap_preset_discovery.h"

#include <cstring>
#include <string>

#include "framework/clap/clap_presets.hpp"
#include "framework/preset_catalogue.hpp"
#include "util/require.hpp"

namespace fusko::framework::clap {
namespace {

constexpr const char* error_not_a_file = "these presets are files: the location must be a file path";

struct Provider {
  clap_preset_discovery_provider_t clap;
  const clap_preset_discovery_indexer_t* indexer;
  const PluginInfo* info;
  std::string folder;  // kept alive for the indexer, which may hold the pointer it was given
};

Provider& self(const clap_preset_discovery_provider_t* p) { return *static_cast<Provider*>(p->provider_data); }

void report(const clap_preset_discovery_metadata_receiver_t* r, const char* message) {
  if (r->on_error != nullptr) r->on_error(r, 0, message);
}

bool describe(const Provider& provider, std::uint32_t kind, const char* location,
              const clap_preset_discovery_metadata_receiver_t* r) {
  if (kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || location == nullptr) {
    report(r, error_not_a_file);
    return false;
  }
  PresetListing listing;
  if (const auto error = provider.info->presets->describe(location, listing)) {
    report(r, error->c_str());
    return false;
  }
  // One preset per file: no load key; false means the host wants no more.
  if (r->begin_preset == nullptr || !r->begin_preset(r, listing.name.c_str(), nullptr)) return true;
  const clap_universal_plugin_id_t id{"clap", provider.info->id};
  if (r->add_plugin_id != nullptr) r->add_plugin_id(r, &id);
  if (!listing.note.empty() && r->set_description != nullptr) r->set_description(r, listing.note.c_str());
  // Hosts map features onto their own categories; the folder is ours.
  if (r->add_feature != nullptr) r->add_feature(r, listing.category.c_str());
  return true;
}

bool declare(const Provider& p) {
  const std::string type_name = std::string(p.info->name) + " preset";
  const clap_preset_discovery_filetype_t type{type_name.c_str(), nullptr, p.info->presets->file_extension()};
  const std::string location_name = std::string(p.info->name) + " user presets";
  const clap_preset_discovery_location_t location{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, location_name.c_str(),
                                                  CLAP_PRESET_DISCOVERY_LOCATION_FILE, p.folder.c_str()};
  const bool type_taken = p.indexer->declare_filetype(p.indexer, &type);
  const bool location_taken = p.indexer->declare_location(p.indexer, &location);
  return type_taken && location_taken;
}

const clap_preset_discovery_provider_t provider_table = {
    nullptr,
    nullptr,
    [](const clap_preset_discovery_provider_t* p) -> bool {
      try {
        return declare(self(p));
      } catch (...) {
        return false;
      }
    },
    [](const clap_preset_discovery_provider_t* p) { delete &self(p); },
    [](const clap_preset_discovery_provider_t* p, std::uint32_t kind, const char* location,
       const clap_preset_discovery_metadata_receiver_t* receiver) -> bool {
      if (receiver == nullptr) return false;
      try {
        return describe(self(p), kind, location, receiver);
      } catch (...) {
        report(receiver, "the preset could not be read");
        return false;
      }
    },
    [](const clap_preset_discovery_provider_t*, const char*) -> const void* { return nullptr; },
};

struct Factory {
  explicit Factory(const PluginInfo& served);
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;

  const PluginInfo& info;
  const std::string provider_id;
  const std::string provider_name;
  const clap_preset_discovery_provider_descriptor_t descriptor;
  clap_preset_discovery_factory_t clap{};
};

const PluginInfo& checked(const PluginInfo* info) {
  FUSKO_REQUIRE(info != nullptr, "the factory is made before its functions are called");
  return *info;
}

// The module's one factory, made on the first request with the info it
// serves; its functions are reached only after that.
const Factory& the_factory(const PluginInfo* first = nullptr) {
  static const Factory factory(checked(first));
  return factory;
}

Factory::Factory(const PluginInfo& served)
    : info(served),
      provider_id(std::string(served.id) + ".presets"),
      provider_name(std::string(served.name) + " presets"),
      descriptor{CLAP_VERSION_INIT, provider_id.c_str(), provider_name.c_str(), served.vendor} {
  clap.count = [](const clap_preset_discovery_factory_t*) -> std::uint32_t { return 1; };
  clap.get_descriptor = [](const clap_preset_discovery_factory_t*,
                           std::uint32_t index) -> const clap_preset_discovery_provider_descriptor_t* {
    return index == 0 ? &the_factory().descriptor : nullptr;
  };
  clap.create = [](const clap_preset_discovery_factory_t*, const clap_preset_discovery_indexer_t* indexer,
                   const char* id) -> const clap_preset_discovery_provider_t* {
    const Factory& f = the_factory();
    if (indexer == nullptr || id == nullptr || f.provider_id != id) return nullptr;
    if (indexer->declare_filetype == nullptr || indexer->declare_location == nullptr) return nullptr;
    try {
      auto* p = new Provider{provider_table, indexer, &f.info, f.info.presets->folder()};
      p->clap.desc = &f.descriptor;
      p->clap.provider_data = p;
      return &p->clap;
    } catch (...) {
      return nullptr;
    }
  };
}

}  // namespace

const void* preset_discovery_factory(const char* factory_id, const PluginInfo& info) noexcept {
  if (factory_id == nullptr || info.presets == nullptr) return nullptr;
  if (std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID) != 0 &&
      std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) != 0)
    return nullptr;
  const Factory& factory = the_factory(&info);
  FUSKO_REQUIRE(&factory.info == &info, "one product per module");
  return &factory.clap;
}

}  // namespace fusko::framework::clap
