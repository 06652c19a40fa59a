// What a host's plug-in scanner does with FUSKO.clap: open it, init the
// entry, read the factory and its descriptor, and make (or refuse to make)
// instances by id; plus the rules a validator holds every descriptor to.
#include <clap/plugin-features.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "clap_fixture.hpp"

namespace fusko::test::validator {
namespace {

using clap::ClapModule;
using clap::FakeHost;
using clap::PluginInstance;

// One scan in a child process, so that it meets the module as a freshly
// started host does (nothing loaded yet). The child reports its time in
// microseconds, or -1 when the scan failed.
long long scan_in_child(const std::string& cache_folder) {
  int fds[2];
  if (pipe(fds) != 0) return -2;
  const pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    close(fds[0]);
    setenv("ZELK_SIMD_CACHE", cache_folder.c_str(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    long long us = -1;
    void* h = dlopen(FUSKO_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    const auto* entry = h != nullptr ? static_cast<const clap_plugin_entry_t*>(dlsym(h, "clap_entry")) : nullptr;
    if (entry != nullptr && entry->init(FUSKO_CLAP_PATH)) {
      const auto* f = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
      const clap_plugin_descriptor_t* d =
          f != nullptr && f->get_plugin_count(f) == 1 ? f->get_plugin_descriptor(f, 0) : nullptr;
      if (d != nullptr && std::strcmp(d->id, "example.zelk.fusko") == 0)
        us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
      entry->deinit();
    }
    const ssize_t written = write(fds[1], &us, sizeof us);
    _exit(written == sizeof us ? 0 : 1);
  }
  close(fds[1]);
  long long us = -3;
  if (read(fds[0], &us, sizeof us) != sizeof us) us = -3;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -4;
}

// A scan is dlopen, clap_entry.init and the factory's descriptor. The first
// scan on a machine also writes the loader's verified copy into the cache;
// later ones verify that copy. The figures are printed, not judged: speed is
// the benchmarks' business.
TEST(ValidatorClapScan, ColdAndWarmScansFindTheOnePlugin) {
  const std::filesystem::path cache =
      std::filesystem::temp_directory_path() / ("fusko-validator-scan-" + std::to_string(getpid()));
  std::filesystem::remove_all(cache);
  const long long cold = scan_in_child(cache.string());
  const long long warm = scan_in_child(cache.string());
  const long long warm_again = scan_in_child(cache.string());
  std::size_t copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(cache))
    if (e.path().extension() == ".so") ++copies;
  std::filesystem::remove_all(cache);

  ASSERT_GT(cold, 0) << "the first scan (writing the cache) failed";
  ASSERT_GT(warm, 0) << "a scan with the cache in place failed";
  ASSERT_GT(warm_again, 0);
  EXPECT_EQ(copies, 1u) << "one verified copy of one build in the cache";
  std::printf("[ figures  ] CLAP scan (dlopen + init + factory + descriptor): first %.1f ms, then %.1f ms, %.1f ms\n",
              static_cast<double>(cold) / 1000.0, static_cast<double>(warm) / 1000.0,
              static_cast<double>(warm_again) / 1000.0);
}

TEST(ValidatorClapScan, OnlyTheExactIdMakesAnInstance) {
  const clap_plugin_factory_t* f = ClapModule::get().factory();
  FakeHost host;
  struct Case {
    const char* fact;
    const char* id;
    bool made;
  };
  const Case cases[] = {
      {"the exact id makes the plug-in", "example.zelk.fusko", true},
      {"a trailing letter is another plug-in", "example.zelk.fuskox", false},
      {"a trailing space is another plug-in", "example.zelk.fusko ", false},
      {"a trailing dot is another plug-in", "example.zelk.fusko.", false},
      {"a trailing control byte is another plug-in", "example.zelk.fusko\x01", false},
      {"a prefix of the id is another plug-in", "example.zelk.fusk", false},
      {"ids are compared with their case", "Example.Zelk.Fusko", false},
      {"the empty id is nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const clap_plugin_t* p = f->create_plugin(f, host.clap(), c.id);
    EXPECT_EQ(p != nullptr, c.made);
    if (p != nullptr) {
      EXPECT_TRUE(p->init(p));
      p->destroy(p);
    }
  }
}

// The rules a validator checks on any descriptor, applied without knowing
// this plug-in: the strings hosts show are present, the features name one
// main category and no duplicates, and what they claim matches the ports.
TEST(ValidatorClapScan, DescriptorIsConsistentWithItselfAndTheInstance) {
  const clap_plugin_factory_t* f = ClapModule::get().factory();
  const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  for (const char* s : {d->id, d->name, d->vendor, d->version}) {
    ASSERT_NE(s, nullptr);
    EXPECT_GT(std::strlen(s), 0u);
  }
  const std::string id = d->id;
  EXPECT_NE(id.find('.'), std::string::npos) << "a reverse-domain id";
  EXPECT_EQ(id.find_first_of(" \t\r\n"), std::string::npos) << "no white space in the id";

  ASSERT_NE(d->features, nullptr);
  std::vector<std::string> features;
  for (const char* const* p = d->features; *p != nullptr; ++p) {
    ASSERT_LT(features.size(), 64u) << "the feature list ends";
    features.emplace_back(*p);
  }
  const std::set<std::string> unique(features.begin(), features.end());
  EXPECT_EQ(unique.size(), features.size()) << "no feature twice";
  EXPECT_EQ(unique.count(""), 0u) << "no empty feature";
  const char* const main_categories[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_AUDIO_EFFECT,
                                         CLAP_PLUGIN_FEATURE_NOTE_EFFECT, "note-detector",
                                         CLAP_PLUGIN_FEATURE_ANALYZER};
  int main_count = 0;
  for (const char* m : main_categories) main_count += static_cast<int>(unique.count(m));
  EXPECT_EQ(main_count, 1) << "exactly one main category";

  FakeHost host;
  PluginInstance inst(host);
  EXPECT_EQ(inst.plugin()->desc, d) << "the instance describes itself with the factory's descriptor";
  const clap_plugin_audio_ports_t* ports = inst.audio_ports();
  clap_audio_port_info_t in{}, out{};
  ASSERT_TRUE(ports->get(inst.plugin(), 0, true, &in));
  ASSERT_TRUE(ports->get(inst.plugin(), 0, false, &out));
  if (unique.count(CLAP_PLUGIN_FEATURE_AUDIO_EFFECT) != 0) {
    EXPECT_NE(in.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u) << "an audio effect has a main input";
    EXPECT_NE(out.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u) << "and a main output";
  }
  if (unique.count(CLAP_PLUGIN_FEATURE_STEREO) != 0) {
    for (const clap_audio_port_info_t* p : {&in, &out}) {
      EXPECT_EQ(p->channel_count, 2u) << "a stereo plug-in's main ports are stereo";
      ASSERT_NE(p->port_type, nullptr);
      EXPECT_STREQ(p->port_type, CLAP_PORT_STEREO);
    }
  }
  // Port ids unique per direction.
  std::set<clap_id> input_ids;
  const std::uint32_t inputs = ports->count(inst.plugin(), true);
  for (std::uint32_t i = 0; i < inputs; ++i) {
    clap_audio_port_info_t info{};
    ASSERT_TRUE(ports->get(inst.plugin(), i, true, &info));
    EXPECT_TRUE(input_ids.insert(info.id).second) << "input port id " << info.id << " twice";
  }
}

}  // namespace
}  // namespace fusko::test::validator
