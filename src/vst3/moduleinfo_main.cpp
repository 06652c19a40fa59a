// fusko-vst3-moduleinfo MODULE OUT: writes the bundle's moduleinfo.json
// from what the built module itself tells a host through GetPluginFactory,
// so that hosts can list the plug-in without loading it and the list can
// never disagree with the module.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <travesty/factory.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "vst3/com.hpp"
#include "vst3/ids.hpp"

namespace {

using fusko::vst3::query;
using fusko::vst3::unknown_of;
using nlohmann::ordered_json;

constexpr std::int32_t classes_discardable = 1 << 0;
constexpr std::int32_t component_non_discardable = 1 << 3;
constexpr std::int32_t unicode = 1 << 4;

int fail(const std::string& why) {
  std::fprintf(stderr, "fusko-vst3-moduleinfo: %s\n", why.c_str());
  return 1;
}

std::string field(const char* s, std::size_t size) { return std::string(s, strnlen(s, size)); }

ordered_json split_categories(const std::string& text) {
  ordered_json out = ordered_json::array();
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t bar = text.find('|', from);
    const std::string part = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    if (!part.empty()) out.push_back(part);
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: fusko-vst3-moduleinfo MODULE OUT.json");
  const std::filesystem::path module = argv[1];
  const std::filesystem::path out = argv[2];
#if defined(_WIN32)
  HMODULE handle = LoadLibraryW(module.c_str());
  if (handle == nullptr) return fail("cannot load the module: error " + std::to_string(GetLastError()));
  auto entry = reinterpret_cast<bool (*)()>(reinterpret_cast<void*>(GetProcAddress(handle, "InitDll")));
  auto exit = reinterpret_cast<bool (*)()>(reinterpret_cast<void*>(GetProcAddress(handle, "ExitDll")));
  auto get_factory = reinterpret_cast<void* (*)()>(reinterpret_cast<void*>(GetProcAddress(handle, "GetPluginFactory")));
  if (entry == nullptr || exit == nullptr || get_factory == nullptr) return fail("the module lacks a VST3 export");
  if (!entry()) return fail("InitDll failed");
#else
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(std::string("cannot load the module: ") + dlerror());
  auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
  auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
  auto get_factory = reinterpret_cast<void* (*)()>(dlsym(handle, "GetPluginFactory"));
  if (entry == nullptr || exit == nullptr || get_factory == nullptr) return fail("the module lacks a VST3 export");
  if (!entry(handle)) return fail("ModuleEntry failed");
#endif

  void* factory = get_factory();
  auto** f2 = query<v3_plugin_factory_2>(factory, v3_plugin_factory_2_iid);
  if (factory == nullptr || f2 == nullptr) return fail("no IPluginFactory2");
  auto* f1 = static_cast<v3_plugin_factory_cpp*>(*static_cast<void**>(factory));

  v3_factory_info info{};
  f1->v1.get_factory_info(factory, &info);
  ordered_json doc;
  // The bundle's name without ".vst3".
  doc["Name"] = module.parent_path().parent_path().parent_path().stem().string();
  doc["Version"] = "";
  doc["Factory Info"] = {
      {"Vendor", field(info.vendor, sizeof info.vendor)},
      {"URL", field(info.url, sizeof info.url)},
      {"E-Mail", field(info.email, sizeof info.email)},
      {"Flags",
       {{"Unicode", (info.flags & unicode) != 0},
        {"Classes Discardable", (info.flags & classes_discardable) != 0},
        {"Component Non Discardable", (info.flags & component_non_discardable) != 0}}},
  };
  doc["Compatibility"] = ordered_json::array();
  ordered_json classes = ordered_json::array();
  const std::int32_t n = f1->v1.num_classes(factory);
  for (std::int32_t i = 0; i < n; ++i) {
    v3_class_info_2 c{};
    if (v3_cpp_obj(f2)->get_class_info_2(f2, i, &c) != V3_OK) return fail("class " + std::to_string(i) + " unreadable");
    const std::string version = field(c.version, sizeof c.version);
    if (i == 0) doc["Version"] = version;
    classes.push_back({
        {"CID", fusko::vst3::class_id_text(c.class_id)},
        {"Category", field(c.category, sizeof c.category)},
        {"Name", field(c.name, sizeof c.name)},
        {"Vendor", field(c.vendor, sizeof c.vendor)},
        {"Version", version},
        {"SDKVersion", field(c.sdk_version, sizeof c.sdk_version)},
        {"Sub Categories", split_categories(field(c.sub_categories, sizeof c.sub_categories))},
        {"Class Flags", c.class_flags},
        {"Cardinality", c.cardinality},
        {"Snapshots", ordered_json::array()},
    });
  }
  doc["Classes"] = classes;
  unknown_of(f2)->unref(f2);
  unknown_of(factory)->unref(factory);
  exit();
  if (n == 0) return fail("the module offers no class (the proxy's init failed?)");

  const std::filesystem::path tmp = out.string() + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << doc.dump(2) << '\n';
    if (!file) return fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, out, ec);
  if (ec) return fail("cannot write " + out.string() + ": " + ec.message());
  return 0;
}
