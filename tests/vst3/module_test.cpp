// The module as a host first meets it: its three exports, entry and exit
// counted, the factory and its one class, the moduleinfo.json beside it.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "vst3_fixture.hpp"

namespace fusko::test::vst3 {
namespace {

std::string field(const char* s, std::size_t n) { return std::string(s, strnlen(s, n)); }

struct FactoryRef {
  void* f = Module::get().factory();
  ~FactoryRef() {
    if (f != nullptr) unknown(f)->unref(f);
  }
  v3_plugin_factory_cpp* t() const { return factory_table(f); }
};

TEST(Vst3Module, ExportsTheThreeLinuxEntryPointsAndNoClapEntry) {
  void* h = Module::get().handle();
  for (const char* name : {"ModuleEntry", "ModuleExit", "GetPluginFactory"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(dlsym(h, name), nullptr);
  }
  EXPECT_EQ(dlsym(h, "clap_entry"), nullptr) << "the VST3 module is not a CLAP module";
}

// The first entry initialises the bridge, later ones only count; the exit
// that brings the count back to zero shuts it down (no class is offered).
TEST(Vst3Module, EntryAndExitAreCounted) {
  Module& m = Module::get();  // entered once
  FactoryRef factory;
  ASSERT_NE(factory.f, nullptr);
  ASSERT_EQ(factory.t()->v1.num_classes(factory.f), 1);
  ASSERT_TRUE(m.entry());
  ASSERT_TRUE(m.exit());
  EXPECT_EQ(factory.t()->v1.num_classes(factory.f), 1) << "one entry is still open";
  {
    Instance inst;
    EXPECT_TRUE(inst.ok()) << "instances can still be made";
  }
  ASSERT_TRUE(m.exit());
  EXPECT_EQ(factory.t()->v1.num_classes(factory.f), 0) << "the last exit shut the bridge down";
  EXPECT_FALSE(m.exit()) << "no exit without an entry";
  ASSERT_TRUE(m.entry());
  EXPECT_EQ(factory.t()->v1.num_classes(factory.f), 1) << "entering again brings the class back";
}

TEST(Vst3Module, GetPluginFactorySharesOneFactory) {
  FactoryRef a, b;
  EXPECT_EQ(a.f, b.f);
  void* f2 = nullptr;
  void* f3 = nullptr;
  EXPECT_EQ(unknown(a.f)->query_interface(a.f, v3_plugin_factory_2_iid, &f2), V3_OK);
  EXPECT_EQ(unknown(a.f)->query_interface(a.f, v3_plugin_factory_3_iid, &f3), V3_OK);
  EXPECT_EQ(f2, a.f);
  EXPECT_EQ(f3, a.f);
  unknown(a.f)->unref(a.f);
  unknown(a.f)->unref(a.f);
  void* other = &f2;
  EXPECT_EQ(unknown(a.f)->query_interface(a.f, v3_component_iid, &other), V3_NO_INTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(Vst3Module, FactoryInfoNamesVendorWebAddressAndEmail) {
  FactoryRef factory;
  v3_factory_info info{};
  ASSERT_EQ(factory.t()->v1.get_factory_info(factory.f, &info), V3_OK);
  EXPECT_EQ(field(info.vendor, sizeof info.vendor), "ZELK Plugin");
  EXPECT_EQ(field(info.url, sizeof info.url), "https://zelk.example/fusko");
  EXPECT_EQ(field(info.email, sizeof info.email), "support@zelk.example");
  EXPECT_EQ(info.flags, 0x10) << "unicode";
}

TEST(Vst3Module, OneAudioClassInEveryFormOfClassInfo) {
  FactoryRef factory;
  ASSERT_EQ(factory.t()->v1.num_classes(factory.f), 1);

  v3_class_info c1{};
  ASSERT_EQ(factory.t()->v1.get_class_info(factory.f, 0, &c1), V3_OK);
  EXPECT_EQ(std::memcmp(c1.class_id, fusko_class_id, 16), 0);
  EXPECT_EQ(c1.cardinality, 0x7FFFFFFF);
  EXPECT_EQ(field(c1.category, sizeof c1.category), "Audio Module Class");
  EXPECT_EQ(field(c1.name, sizeof c1.name), "FUSKO");

  v3_class_info_2 c2{};
  ASSERT_EQ(factory.t()->v2.get_class_info_2(factory.f, 0, &c2), V3_OK);
  EXPECT_EQ(std::memcmp(c2.class_id, fusko_class_id, 16), 0);
  EXPECT_EQ(field(c2.category, sizeof c2.category), "Audio Module Class");
  EXPECT_EQ(field(c2.name, sizeof c2.name), "FUSKO");
  EXPECT_EQ(field(c2.sub_categories, sizeof c2.sub_categories), "Fx|Dynamics");
  EXPECT_EQ(field(c2.vendor, sizeof c2.vendor), "ZELK Plugin");
  EXPECT_EQ(field(c2.version, sizeof c2.version), "0.15.5");
  EXPECT_EQ(field(c2.sdk_version, sizeof c2.sdk_version), "VST 3.8.0");
  EXPECT_EQ(c2.class_flags, 0u) << "processor and controller are one object: not distributable";

  v3_class_info_3 c3{};
  ASSERT_EQ(factory.t()->v3.get_class_info_utf16(factory.f, 0, &c3), V3_OK);
  EXPECT_EQ(std::memcmp(c3.class_id, fusko_class_id, 16), 0);
  EXPECT_EQ(utf8(c3.name, 64), "FUSKO");
  EXPECT_EQ(utf8(c3.vendor, 64), "ZELK Plugin");
  EXPECT_EQ(utf8(c3.version, 64), "0.15.5");
  EXPECT_EQ(utf8(c3.sdk_version, 64), "VST 3.8.0");
  EXPECT_EQ(field(c3.sub_categories, sizeof c3.sub_categories), "Fx|Dynamics");

  EXPECT_NE(factory.t()->v1.get_class_info(factory.f, 1, &c1), V3_OK) << "there is no second class";
  EXPECT_NE(factory.t()->v2.get_class_info_2(factory.f, -1, &c2), V3_OK);
}

TEST(Vst3Module, CreatesTheOneObjectForItsClassOnly) {
  FactoryRef factory;
  void* obj = nullptr;
  std::uint8_t other[16];
  std::memcpy(other, fusko_class_id, 16);
  other[15] = 'X';
  EXPECT_NE(factory.t()->v1.create_instance(factory.f, other, v3_component_iid, &obj), V3_OK);
  EXPECT_EQ(obj, nullptr);

  ASSERT_EQ(factory.t()->v1.create_instance(factory.f, fusko_class_id, v3_component_iid, &obj), V3_OK);
  auto** component = static_cast<v3_component**>(obj);
  struct Face {
    const v3_tuid& iid;
    const char* name;
    bool offered;
  };
  const Face faces[] = {
      {v3_funknown_iid, "FUnknown", true},
      {v3_plugin_base_iid, "IPluginBase", true},
      {v3_audio_processor_iid, "IAudioProcessor", true},
      {v3_edit_controller_iid, "IEditController on the component itself", true},
      {v3_process_context_requirements_iid, "IProcessContextRequirements", true},
      {v3_plugin_view_iid, "IPlugView (views come from createView)", false},
      {v3_connection_point_iid, "IConnectionPoint (nothing to connect)", false},
  };
  for (const Face& f : faces) {
    SCOPED_TRACE(f.name);
    void* p = nullptr;
    const v3_result r = unknown(component)->query_interface(component, f.iid, &p);
    EXPECT_EQ(r == V3_OK, f.offered);
    EXPECT_EQ(p != nullptr, f.offered);
    if (p != nullptr) unknown(p)->unref(p);
  }
  v3_tuid controller_class{};
  EXPECT_NE(v3_cpp_obj(component)->get_controller_class_id(component, controller_class), V3_OK)
      << "no separate controller class";
  EXPECT_EQ(unknown(component)->unref(component), 0u) << "the last reference frees the instance";
}

// A second copy of the module, entered where no cache folder can be made:
// the proxy's init fails, so the factory is there but offers no class.
TEST(Vst3Module, WithoutAUsableBuildTheFactoryOffersNoClass) {
  Module::get();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fusko-vst3-copy-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "ZELK-FUSKO.so";
  std::filesystem::copy_file(FUSKO_VST3_PATH, copy, std::filesystem::copy_options::overwrite_existing);
  const char* old_cache = std::getenv("ZELK_SIMD_CACHE");
  const std::string saved = old_cache != nullptr ? old_cache : "";
  setenv("ZELK_SIMD_CACHE", "/proc/fusko-no-cache-here", 1);
  void* h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(h, "ModuleEntry"));
  auto exit = reinterpret_cast<bool (*)()>(dlsym(h, "ModuleExit"));
  auto get_factory = reinterpret_cast<void* (*)()>(dlsym(h, "GetPluginFactory"));
  ASSERT_TRUE(entry(h)) << "the module itself loads";
  void* f = get_factory();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(factory_table(f)->v1.num_classes(f), 0);
  void* obj = nullptr;
  EXPECT_NE(factory_table(f)->v1.create_instance(f, fusko_class_id, v3_component_iid, &obj), V3_OK);
  EXPECT_EQ(obj, nullptr);
  unknown(f)->unref(f);
  EXPECT_TRUE(exit());
  if (old_cache != nullptr) {
    setenv("ZELK_SIMD_CACHE", saved.c_str(), 1);
  } else {
    unsetenv("ZELK_SIMD_CACHE");
  }
  dlclose(h);
  std::filesystem::remove_all(dir);
}

// Hosts may list the plug-in from the bundle alone: the file says what the factory says.
TEST(Vst3Module, ModuleInfoJsonDescribesTheFactoryAndClass) {
  std::ifstream in(FUSKO_VST3_MODULEINFO);
  ASSERT_TRUE(in) << FUSKO_VST3_MODULEINFO;
  const auto doc = nlohmann::json::parse(in);
  EXPECT_EQ(doc["Name"], "ZELK-FUSKO");
  EXPECT_EQ(doc["Version"], "0.15.5");
  EXPECT_EQ(doc["Factory Info"]["Vendor"], "ZELK Plugin");
  EXPECT_EQ(doc["Factory Info"]["URL"], "https://zelk.example/fusko");
  EXPECT_EQ(doc["Factory Info"]["E-Mail"], "support@zelk.example");
  EXPECT_EQ(doc["Factory Info"]["Flags"]["Unicode"], true);
  ASSERT_EQ(doc["Classes"].size(), 1u);
  const auto& c = doc["Classes"][0];
  EXPECT_EQ(c["CID"], fusko_class_id_text) << "the one string form of the class id";
  EXPECT_EQ(c["Category"], "Audio Module Class");
  EXPECT_EQ(c["Name"], "FUSKO");
  EXPECT_EQ(c["Vendor"], "ZELK Plugin");
  EXPECT_EQ(c["Version"], "0.15.5");
  EXPECT_EQ(c["SDKVersion"], "VST 3.8.0");
  EXPECT_EQ(c["Sub Categories"], nlohmann::json::array({"Fx", "Dynamics"}));
  EXPECT_EQ(c["Cardinality"], 0x7FFFFFFF);
}

// The SDK's module-info parser refuses a file with a key it does not know,
// and hosts that read it then skip the plug-in. Each object's keys are
// compared with the documented set of its level, both ways.
TEST(Vst3Module, ModuleInfoJsonUsesExactlyTheDocumentedKeys) {
  std::ifstream in(FUSKO_VST3_MODULEINFO);
  ASSERT_TRUE(in) << FUSKO_VST3_MODULEINFO;
  const auto doc = nlohmann::json::parse(in);
  using Keys = std::set<std::string>;
  const auto keys_of = [](const nlohmann::json& object) {
    Keys k;
    for (const auto& [key, value] : object.items()) k.insert(key);
    return k;
  };
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(keys_of(doc), (Keys{"Name", "Version", "Factory Info", "Compatibility", "Classes"}));
  const auto& factory = doc["Factory Info"];
  ASSERT_TRUE(factory.is_object());
  EXPECT_EQ(keys_of(factory), (Keys{"Vendor", "URL", "E-Mail", "Flags"}));
  ASSERT_TRUE(factory["Flags"].is_object());
  EXPECT_EQ(keys_of(factory["Flags"]), (Keys{"Unicode", "Classes Discardable", "Component Non Discardable"}));
  for (const auto& [key, value] : factory["Flags"].items()) EXPECT_TRUE(value.is_boolean()) << key;
  ASSERT_TRUE(doc["Compatibility"].is_array());
  for (const auto& entry : doc["Compatibility"]) EXPECT_EQ(keys_of(entry), (Keys{"New", "Old"}));
  ASSERT_TRUE(doc["Classes"].is_array());
  ASSERT_FALSE(doc["Classes"].empty());
  for (const auto& c : doc["Classes"]) {
    ASSERT_TRUE(c.is_object());
    EXPECT_EQ(keys_of(c), (Keys{"CID", "Category", "Name", "Vendor", "Version", "SDKVersion", "Sub Categories",
                                "Class Flags", "Cardinality", "Snapshots"}));
    for (const char* text : {"CID", "Category", "Name", "Vendor", "Version", "SDKVersion"})
      EXPECT_TRUE(c[text].is_string()) << text;
    EXPECT_TRUE(c["Sub Categories"].is_array());
    EXPECT_TRUE(c["Class Flags"].is_number_unsigned());
    EXPECT_TRUE(c["Cardinality"].is_number_integer());
    ASSERT_TRUE(c["Snapshots"].is_array());
    for (const auto& snapshot : c["Snapshots"]) EXPECT_EQ(keys_of(snapshot), (Keys{"Scale Factor", "Path"}));
  }
}

}  // namespace
}  // namespace fusko::test::vst3
