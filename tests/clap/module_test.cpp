// The module as a host first meets it: its exported symbols, the entry, the
// factory, the descriptor, the audio ports and the extensions offered.
#include <clap/plugin-features.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "clap_fixture.hpp"

namespace fusko::test::clap {
namespace {

// Names the module defines in one of its symbol tables (SHT_DYNSYM: what a
// host can bind to; SHT_SYMTAB: everything, hidden included), read from the
// file itself (ELF64, as built here).
std::set<std::string> defined_symbols(const char* path, std::uint32_t table, bool global_only) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != table) continue;
    const Elf64_Shdr strtab = section(sh.sh_link);
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      const bool global = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
      if (sym.st_shndx == SHN_UNDEF || (global_only && !global) || sym.st_name == 0) continue;
      names.insert(std::string(file.data() + strtab.sh_offset + sym.st_name));
    }
  }
  return names;
}

TEST(ClapModule, ExportsClapEntryAlone) {
  const std::set<std::string> names = defined_symbols(ClapModule::get().path(), SHT_DYNSYM, true);
  EXPECT_EQ(names, std::set<std::string>{"clap_entry"});
}

TEST(ClapModule, InternalFunctionsAreNotReachableThroughDlsym) {
  // The module's own functions exist in its full symbol table, but a host
  // (and any other plug-in built from the same libraries) cannot bind to them.
  void* h = ClapModule::get().handle();
  EXPECT_NE(dlsym(h, "clap_entry"), nullptr);
  std::vector<std::string> internal;
  for (const std::string& name : defined_symbols(ClapModule::get().path(), SHT_SYMTAB, false))
    if (name.rfind("_ZN5fusko", 0) == 0) internal.push_back(name);
  ASSERT_GE(internal.size(), 10u) << "the module is built with its symbol table";
  for (const std::string& name : internal) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dlsym(h, name.c_str()), nullptr);
  }
}

TEST(ClapModule, EntryOffersThePluginFactoryOnly) {
  const clap_plugin_entry_t* e = ClapModule::get().entry();
  EXPECT_TRUE(clap_version_is_compatible(e->clap_version));
  EXPECT_NE(e->get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  EXPECT_EQ(e->get_factory("clap.no-such-factory"), nullptr);
}

TEST(ClapModule, DescriptorNamesTheProduct) {
  const clap_plugin_factory_t* f = ClapModule::get().factory();
  ASSERT_EQ(f->get_plugin_count(f), 1u);
  EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
  const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
  EXPECT_STREQ(d->id, "example.zelk.fusko");
  EXPECT_STREQ(d->name, "FUSKO");
  EXPECT_STREQ(d->vendor, "ZELK Plugin");
  EXPECT_STREQ(d->url, "https://zelk.example/fusko");
  EXPECT_STREQ(d->version, "0.15.5");
  EXPECT_STREQ(d->description, "Carbon mic preamp + opto peak limiter");
  // No manual or support page: absent or blank.
  EXPECT_TRUE(d->manual_url == nullptr || d->manual_url[0] == '\0');
  EXPECT_TRUE(d->support_url == nullptr || d->support_url[0] == '\0');

  ASSERT_NE(d->features, nullptr);
  std::vector<std::string> features;
  for (const char* const* p = d->features; *p != nullptr && features.size() < 16; ++p) features.emplace_back(*p);
  EXPECT_EQ(features, (std::vector<std::string>{CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_STEREO,
                                                CLAP_PLUGIN_FEATURE_LIMITER}));
}

TEST(ClapModule, FactoryRefusesWhatItCannotMake) {
  const clap_plugin_factory_t* f = ClapModule::get().factory();
  FakeHost host;
  clap_host_t old_host = *host.clap();
  old_host.clap_version = {0, 9, 0};  // before the first stable CLAP
  struct Case {
    const char* fact;
    const clap_host_t* host;
    const char* id;
  };
  const Case cases[] = {
      {"an unknown plug-in id makes nothing", host.clap(), "example.zelk.other"},
      {"a null id makes nothing", host.clap(), nullptr},
      {"a null host makes nothing", nullptr, "example.zelk.fusko"},
      {"a host of an incompatible CLAP version gets nothing", &old_host, "example.zelk.fusko"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const clap_plugin_t* p = f->create_plugin(f, c.host, c.id);
    EXPECT_EQ(p, nullptr);
    if (p != nullptr) p->destroy(p);
  }
}

TEST(ClapModule, InstanceOffersItsExtensions) {
  FakeHost host;
  PluginInstance inst(host);
  const clap_plugin_t* p = inst.plugin();
  EXPECT_EQ(p->desc, ClapModule::get().factory()->get_plugin_descriptor(ClapModule::get().factory(), 0));
  for (const char* id : {CLAP_EXT_PARAMS, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_LATENCY, CLAP_EXT_STATE, CLAP_EXT_RENDER}) {
    SCOPED_TRACE(id);
    EXPECT_NE(p->get_extension(p, id), nullptr);
  }
  EXPECT_EQ(p->get_extension(p, "clap.no-such-extension"), nullptr);
}

TEST(ClapModule, AudioPortsAreStereoMainAndSidechain) {
  FakeHost host;
  PluginInstance inst(host);
  const clap_plugin_audio_ports_t* ports = inst.audio_ports();
  const clap_plugin_t* p = inst.plugin();
  ASSERT_EQ(ports->count(p, true), 2u);
  ASSERT_EQ(ports->count(p, false), 1u);

  struct Case {
    const char* fact;
    bool input;
    std::uint32_t index;
    const char* name;
    std::uint32_t flags;
    bool pairs_with_main;
  };
  const Case cases[] = {
      {"main input: stereo, main, in place with the main output", true, 0, "", CLAP_AUDIO_PORT_IS_MAIN, true},
      {"aux input: stereo \"Sidechain\", not main, no in-place pair", true, 1, "Sidechain", 0u, false},
      {"main output: stereo, main, in place with the main input", false, 0, "", CLAP_AUDIO_PORT_IS_MAIN, true},
  };
  clap_audio_port_info_t main_in{};
  clap_audio_port_info_t main_out{};
  ASSERT_TRUE(ports->get(p, 0, true, &main_in));
  ASSERT_TRUE(ports->get(p, 0, false, &main_out));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    clap_audio_port_info_t info{};
    ASSERT_TRUE(ports->get(p, c.index, c.input, &info));
    EXPECT_EQ(info.channel_count, 2u);
    ASSERT_NE(info.port_type, nullptr);
    EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(info.flags, c.flags);
    const clap_id other = c.input ? main_out.id : main_in.id;
    EXPECT_EQ(info.in_place_pair, c.pairs_with_main ? other : CLAP_INVALID_ID);
  }
  clap_audio_port_info_t aux{};
  ASSERT_TRUE(ports->get(p, 1, true, &aux));
  EXPECT_NE(aux.id, main_in.id) << "input port ids are unique";

  clap_audio_port_info_t none{};
  EXPECT_FALSE(ports->get(p, 2, true, &none));
  EXPECT_FALSE(ports->get(p, 1, false, &none));
}

}  // namespace
}  // namespace fusko::test::clap
