// Hosts' preset browsers through the module's C ABI: the preset-discovery
// factory lists the user presets as the editor's browser does, and the
// preset-load extension applies one as the browser does, or refuses it with
// its reason and changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "clap_fixture.hpp"
#include "editor/preset_apply.hpp"
#include "editor/preset_files.hpp"
#include "folder_fixture.hpp"
#include "framework/clap/clap_preset_discovery.h"
#include "framework/clap/clap_preset_load.h"
#include "processor/params.hpp"

namespace fusko::test::clap {
namespace {

namespace fs = std::filesystem;

// The preset folder of this test: $XDG_DATA_HOME/ZELK/FUSKO/presets.
class PresetHome {
public:
  PresetHome() {
    ::unsetenv("APPDATA");
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  }
  ~PresetHome() { ::unsetenv("XDG_DATA_HOME"); }
  fs::path folder() const { return data_ / "ZELK" / "FUSKO" / "presets"; }

private:
  TempFolder data_;
};

const clap_preset_discovery_factory_t* discovery_factory(const char* id = CLAP_PRESET_DISCOVERY_FACTORY_ID) {
  return static_cast<const clap_preset_discovery_factory_t*>(ClapModule::get().entry()->get_factory(id));
}

// An indexer that records what the provider declares.
struct Indexer {
  struct Location {
    std::uint32_t flags, kind;
    std::string name, location;
  };
  std::vector<std::string> extensions;
  std::vector<Location> locations;
  clap_preset_discovery_indexer_t clap{CLAP_VERSION_INIT, "fusko clap tests", "ZELK", "", "1", this,
                                       [](const clap_preset_discovery_indexer_t* i,
                                          const clap_preset_discovery_filetype_t* t) {
                                         self(i).extensions.emplace_back(t->file_extension);
                                         return true;
                                       },
                                       [](const clap_preset_discovery_indexer_t* i,
                                          const clap_preset_discovery_location_t* l) {
                                         self(i).locations.push_back({l->flags, l->kind, l->name, l->location});
                                         return true;
                                       },
                                       [](const clap_preset_discovery_indexer_t*,
                                          const clap_preset_discovery_soundpack_t*) { return true; },
                                       [](const clap_preset_discovery_indexer_t*, const char*) -> const void* {
                                         return nullptr;
                                       }};
  static Indexer& self(const clap_preset_discovery_indexer_t* i) { return *static_cast<Indexer*>(i->indexer_data); }
};

// What one get_metadata call told the host.
struct Metadata {
  std::vector<std::string> errors;
  std::vector<std::string> names;
  std::vector<std::string> plugin_ids;  // "abi:id"
  std::vector<std::string> descriptions;
  std::vector<std::string> features;
  clap_preset_discovery_metadata_receiver_t clap{};

  Metadata() {
    clap.receiver_data = this;
    clap.on_error = [](const clap_preset_discovery_metadata_receiver_t* r, int32_t, const char* m) {
      self(r).errors.emplace_back(m);
    };
    clap.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char*) {
      self(r).names.emplace_back(name != nullptr ? name : "");
      return true;
    };
    clap.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id) {
      self(r).plugin_ids.push_back(std::string(id->abi) + ":" + id->id);
    };
    clap.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    clap.set_flags = [](const clap_preset_discovery_metadata_receiver_t*, uint32_t) {};
    clap.add_creator = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    clap.set_description = [](const clap_preset_discovery_metadata_receiver_t* r, const char* d) {
      self(r).descriptions.emplace_back(d);
    };
    clap.set_timestamps = [](const clap_preset_discovery_metadata_receiver_t*, clap_timestamp_t, clap_timestamp_t) {};
    clap.add_feature = [](const clap_preset_discovery_metadata_receiver_t* r, const char* f) {
      self(r).features.emplace_back(f);
    };
    clap.add_extra_info = [](const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};
  }
  Metadata(const Metadata&) = delete;
  static Metadata& self(const clap_preset_discovery_metadata_receiver_t* r) {
    return *static_cast<Metadata*>(r->receiver_data);
  }
};

class Provider {
public:
  explicit Provider(Indexer& indexer) {
    const clap_preset_discovery_factory_t* f = discovery_factory();
    provider_ = f->create(f, &indexer.clap, f->get_descriptor(f, 0)->id);
  }
  ~Provider() {
    if (provider_ != nullptr) provider_->destroy(provider_);
  }
  Provider(const Provider&) = delete;
  const clap_preset_discovery_provider_t* get() const { return provider_; }
  bool metadata(std::uint32_t kind, const char* location, Metadata& m) const {
    return provider_->get_metadata(provider_, kind, location, &m.clap);
  }

private:
  const clap_preset_discovery_provider_t* provider_ = nullptr;
};

std::string with_note(std::string text, const char* note) {
  text.replace(text.find("\"note\": \"\""), 10, std::string("\"note\": \"") + note + "\"");
  return text;
}

TEST(ClapPresetDiscovery, TheFactoryOffersOneProviderUnderBothIds) {
  const clap_preset_discovery_factory_t* f = discovery_factory();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(discovery_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), f) << "the draft id names the same factory";
  EXPECT_EQ(f->count(f), 1u);
  const clap_preset_discovery_provider_descriptor_t* d = f->get_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->id, "example.zelk.fusko.presets");
  EXPECT_STREQ(d->vendor, "ZELK Plugin");
  EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
  EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
  Indexer indexer;
  EXPECT_EQ(f->create(f, &indexer.clap, "example.zelk.other"), nullptr);
  EXPECT_EQ(f->create(f, nullptr, d->id), nullptr);
  EXPECT_TRUE(indexer.locations.empty()) << "create calls nothing back";
}

TEST(ClapPresetDiscovery, InitDeclaresTheJsonFilesOfTheUserPresetFolder) {
  PresetHome home;
  Indexer indexer;
  Provider provider(indexer);
  ASSERT_NE(provider.get(), nullptr);
  ASSERT_TRUE(provider.get()->init(provider.get()));
  EXPECT_EQ(indexer.extensions, std::vector<std::string>{"json"});
  ASSERT_EQ(indexer.locations.size(), 1u);
  EXPECT_EQ(indexer.locations[0].kind, std::uint32_t{CLAP_PRESET_DISCOVERY_LOCATION_FILE});
  EXPECT_EQ(indexer.locations[0].flags, std::uint32_t{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT});
  EXPECT_EQ(fs::path(indexer.locations[0].location), home.folder());
}

TEST(ClapPresetDiscovery, EachFileIsDescribedAsTheEditorsBrowserListsIt) {
  struct Case {
    const char* file;
    std::string content;
    const char* name;  // null: refused
    const char* category;
    const char* note;  // empty: no description sent
    const char* error;  // the start of the reason when refused
  };
  const std::string good = preset_json("Inner name", R"("mix": {"f32": 0.5})");
  const Case cases[] = {
      {"Vocals/Close.json", with_note(good, "Warm and close"), "Close", "Vocals", "Warm and close", nullptr},
      {"Loose.json", good, "Loose", "User", "", nullptr},
      {"Vocals/Broken.json", good.substr(0, 40), nullptr, nullptr, "", "damaged preset: "},
      {"Vocals/Theirs.json",
       R"({"format": "zelk-preset", "format_version": 1, "plugin": "example.zelk.other", "name": "x", "params": {}})",
       nullptr, nullptr, "", "this preset belongs to another plugin (example.zelk.other)"},
      {"Vocals/Newer.json",
       R"({"format": "zelk-preset", "format_version": 2, "plugin": "example.zelk.fusko", "name": "x", "params": {}})",
       nullptr, nullptr, "", "this preset is from a newer version of the plugin"},
      {"Vocals/Deeper/Buried.json", good, nullptr, nullptr, "", "not in the preset folder"},
      {".trash/Old.json", good, nullptr, nullptr, "", "not in the preset folder"},
  };
  PresetHome home;
  for (const Case& c : cases) write_file(home.folder() / c.file, c.content);
  Indexer indexer;
  Provider provider(indexer);
  ASSERT_TRUE(provider.get()->init(provider.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Metadata m;
    const std::string path = (home.folder() / c.file).string();
    const bool described = provider.metadata(CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), m);
    if (c.name == nullptr) {
      EXPECT_FALSE(described);
      EXPECT_TRUE(m.names.empty()) << "no preset begun for a refused file";
      ASSERT_EQ(m.errors.size(), 1u);
      EXPECT_EQ(m.errors[0].rfind(c.error, 0), 0u) << m.errors[0];
      continue;
    }
    EXPECT_TRUE(described);
    EXPECT_TRUE(m.errors.empty());
    EXPECT_EQ(m.names, std::vector<std::string>{c.name}) << "the file's name, not its name field";
    EXPECT_EQ(m.plugin_ids, std::vector<std::string>{"clap:example.zelk.fusko"});
    EXPECT_EQ(m.features, std::vector<std::string>{c.category});
    EXPECT_EQ(m.descriptions, std::string(c.note).empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.note});
  }
  Metadata inside;
  EXPECT_FALSE(provider.metadata(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, inside));
  EXPECT_EQ(inside.errors.size(), 1u) << "there are no presets inside the plug-in";
}

// The host's side of preset-load: what the plug-in reported.
struct PresetLoadHost {
  static inline std::vector<std::string> errors;
  static inline std::vector<std::string> loaded;
  static constexpr clap_host_preset_load_t table{
      [](const clap_host_t*, uint32_t, const char*, const char*, int32_t, const char* msg) { errors.emplace_back(msg); },
      [](const clap_host_t*, uint32_t, const char* location, const char*) { loaded.emplace_back(location); }};
  static void clear() {
    errors.clear();
    loaded.clear();
  }
};

const clap_plugin_preset_load_t* preset_load(const PluginInstance& inst, const char* id = CLAP_EXT_PRESET_LOAD) {
  return static_cast<const clap_plugin_preset_load_t*>(inst.plugin()->get_extension(inst.plugin(), id));
}

// Parameters away from their defaults, os, ext and power among them.
void move_everything(const PluginInstance& inst) {
  inst.flush_set("os", 2.0);
  inst.flush_set("ext", 1.0);
  inst.flush_set("power", 0.0);
  inst.flush_set("mix", 0.2);
  inst.flush_set("thresh", -30.0);
  inst.flush_set("caps", 3.0);
  inst.flush_set("lmem", 0.0);
}

TEST(ClapPresetLoad, AHostLoadAppliesThePresetAsTheEditorsBrowserDoes) {
  PresetHome home;
  // A preset that names os, ext and power (to be ignored), leaves most
  // parameters out (their defaults return) and names a capsule.
  const fs::path file = home.folder() / "Vocals" / "Close.json";
  write_file(file, preset_json("Close", R"("mix": {"f32": 0.5}, "caps": {"string": "mm2"}, )"
                                        R"("os": {"i32": 0}, "ext": {"bool": false}, "power": {"bool": true})"));
  FakeHost host;
  host.offer(CLAP_EXT_PRESET_LOAD, &PresetLoadHost::table);
  PluginInstance inst(host);
  ASSERT_TRUE(inst.activate(48000.0));
  move_everything(inst);
  const clap_plugin_preset_load_t* ext = preset_load(inst);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(preset_load(inst, CLAP_EXT_PRESET_LOAD_COMPAT), ext);

  // The editor's own application on a parameter set in the same place.
  processor::ProcessorParams expected;
  for (std::size_t i = 0; i < expected.set().size(); ++i) {
    framework::Param& p = expected.set().at(i);
    p.set_value(inst.value(p.id()));
  }
  struct Direct final : editor::ParamSettingContext {
    explicit Direct(processor::ProcessorParams& p) : params(p) {}
    void begin_gesture(const framework::Param&) override {}
    void set_normalised(const framework::Param& p, double n) override {
      framework::Param* own = params.set().find(p.id());
      own->set_value(own->from_normalised(n));
    }
    void end_gesture(const framework::Param&) override {}
    processor::ProcessorParams& params;
  } direct(expected);
  const auto preset = editor::read_preset_file(file);
  ASSERT_TRUE(preset.ok()) << preset.error();
  editor::apply_preset(preset.value(), expected, direct);

  PresetLoadHost::clear();
  host.clear_records();
  const std::string location = file.string();
  ASSERT_TRUE(ext->from_location(inst.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_FILE, location.c_str(), nullptr));
  for (std::size_t i = 0; i < expected.set().size(); ++i) {
    const framework::Param& p = expected.set().at(i);
    EXPECT_EQ(inst.value(p.id()), static_cast<double>(p.value())) << p.id();
  }
  EXPECT_EQ(inst.value("mix"), static_cast<double>(0.5f));
  EXPECT_EQ(inst.value("caps"), 9.0) << "MM-2";
  EXPECT_EQ(inst.value("thresh"), static_cast<double>(-21.2f)) << "a parameter the preset leaves out returns to its default";
  EXPECT_EQ(inst.value("os"), 2.0) << "os untouched";
  EXPECT_EQ(inst.value("ext"), 1.0) << "ext untouched";
  EXPECT_EQ(inst.value("power"), 0.0) << "power untouched";
  EXPECT_EQ(PresetLoadHost::loaded, std::vector<std::string>{location});
  EXPECT_TRUE(PresetLoadHost::errors.empty());
  ASSERT_EQ(host.rescans(), 1) << "the host reads the new values again";
  EXPECT_NE(host.rescan_flags(0) & CLAP_PARAM_RESCAN_VALUES, 0u);
  EXPECT_EQ(host.restart_requests(), 0) << "the chain follows choices as the editor's changes";
}

TEST(ClapPresetLoad, ARefusedFileIsReportedWithItsReasonAndChangesNothing) {
  PresetHome home;
  const std::string good = preset_json("x", R"("mix": {"f32": 0.5})");
  struct Case {
    const char* fact;
    const char* file;  // null: not written
    std::string content;
    std::uint32_t kind;
    const char* error;  // start of the reason the host is given
  };
  const Case cases[] = {
      {"a damaged file", "Vocals/Broken.json", good.substr(0, good.size() - 3), CLAP_PRESET_DISCOVERY_LOCATION_FILE,
       "damaged preset: "},
      {"another plug-in's preset", "Vocals/Theirs.json",
       R"({"format": "zelk-preset", "format_version": 1, "plugin": "example.zelk.other", "name": "x", "params": {}})",
       CLAP_PRESET_DISCOVERY_LOCATION_FILE, "this preset belongs to another plugin"},
      {"a file that is not there", nullptr, "", CLAP_PRESET_DISCOVERY_LOCATION_FILE, ""},
      {"a location inside the plug-in", nullptr, "", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "these presets are files"},
  };
  FakeHost host;
  host.offer(CLAP_EXT_PRESET_LOAD, &PresetLoadHost::table);
  PluginInstance inst(host);
  move_everything(inst);
  const std::vector<double> before = inst.all_values();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const fs::path file = home.folder() / (c.file != nullptr ? c.file : "Vocals/Missing.json");
    if (c.file != nullptr) write_file(file, c.content);
    const std::string location = file.string();
    PresetLoadHost::clear();
    host.clear_records();
    EXPECT_FALSE(preset_load(inst)->from_location(inst.plugin(), c.kind, location.c_str(), nullptr));
    EXPECT_EQ(inst.all_values(), before);
    ASSERT_EQ(PresetLoadHost::errors.size(), 1u);
    EXPECT_FALSE(PresetLoadHost::errors[0].empty());
    EXPECT_EQ(PresetLoadHost::errors[0].rfind(c.error, 0), 0u) << PresetLoadHost::errors[0];
    EXPECT_TRUE(PresetLoadHost::loaded.empty());
    EXPECT_EQ(host.rescans(), 0);
  }
  // A host without the preset-load extension of its own learns only the result.
  FakeHost plain;
  PluginInstance quiet(plain);
  const std::string broken = (home.folder() / "Vocals" / "Broken.json").string();
  EXPECT_FALSE(preset_load(quiet)->from_location(quiet.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_FILE, broken.c_str(),
                                                 nullptr));
}

}  // namespace
}  // namespace fusko::test::clap
