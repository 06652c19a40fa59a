// The outer FUSKO.clap as hosts meet it, each host its own process: the
// proxy entry, the build it picks on this machine with the exact log line,
// and hosts that start together against an empty cache. Also the builds the
// module carries: unchanged, digested right, exporting clap_entry alone.
#include <clap/plugin-factory.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loader/sha256.hpp"
#include "loader/variant.hpp"
#include "loader_support.hpp"

namespace fusko::test::loader {
namespace {

// Levels built into the module, highest first ("4,3,2,1").
std::vector<int> built_levels() {
  std::vector<int> levels;
  for (const char* p = FUSKO_BUILT_LEVELS; *p != '\0'; ++p)
    if (*p >= '1' && *p <= '4') levels.push_back(*p - '0');
  return levels;
}

std::string build_file(int level) {
  return std::string(FUSKO_VARIANTS_DIR) + "/fusko-v" + std::to_string(level) + ".so";
}

int this_processor() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("x86-64-v4")   ? 4
         : __builtin_cpu_supports("x86-64-v3") ? 3
         : __builtin_cpu_supports("x86-64-v2") ? 2
                                               : 1;
}

// The highest built level not above `usable`; 0 when there is none.
int chosen_level(int usable) {
  for (const int level : built_levels())
    if (level <= usable) return level;
  return 0;
}

std::string run_command(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  return out;
}

// Defined names in the dynamic symbol table of an ELF64 image: what a host can bind to.
std::set<std::string> dynamic_exports(std::span<const std::byte> image) {
  std::set<std::string> names;
  const auto* base = reinterpret_cast<const char*>(image.data());
  Elf64_Ehdr eh;
  if (image.size() < sizeof eh) return names;
  std::memcpy(&eh, base, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, base + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strtab = section(sh.sh_link);
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, base + sh.sh_offset + off, sizeof sym);
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0 || bind == STB_LOCAL) continue;
      names.insert(std::string(base + strtab.sh_offset + sym.st_name));
    }
  }
  return names;
}

TEST(LoaderEmbedded, ModuleCarriesTheBuildsUnchangedWithTheirDigests) {
  const std::span<const Variant> variants = fusko::loader::embedded_variants();
  const std::vector<int> levels = built_levels();
  ASSERT_EQ(variants.size(), levels.size());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    SCOPED_TRACE("v" + std::to_string(v.level));
    EXPECT_EQ(v.level, levels[i]) << "highest level first";
    const std::vector<std::byte> file = read_bytes(build_file(v.level));
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(std::equal(v.image.begin(), v.image.end(), file.begin(), file.end())) << "embedded unchanged";
    EXPECT_EQ(v.digest, fusko::loader::view(fusko::loader::digest_text(fusko::loader::sha256(v.image))));
    // An independent digest: coreutils' sha256sum of the built file.
    EXPECT_EQ(run_command("sha256sum " + build_file(v.level)),
              std::string(v.digest) + "  " + build_file(v.level) + "\n");
    EXPECT_EQ(dynamic_exports(v.image), std::set<std::string>{"clap_entry"})
        << "the builds and the outer module share names; only the entry may be visible";
  }
}

struct ProbeCase {
  const char* fact;
  std::optional<std::string> zelk_simd;
  int usable;
};

TEST(LoaderOuterModule, HostSeesTheProxyEntryAndTheLogNamesThisProcessor) {
  const int processor = this_processor();
  const ProbeCase cases[] = {
      {"no override: the best build for this processor", std::nullopt, processor},
      {"ZELK_SIMD=v1: the baseline build", "v1", 1},
      {"ZELK_SIMD=fast is ignored", "fast", processor},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.fact);
    TempFolder tmp;
    std::map<std::string, std::string> env = {{"ZELK_SIMD_CACHE", tmp / "cache"}, {"ZELK_SIMD_LOG", tmp / "log"}};
    if (c.zelk_simd) env["ZELK_SIMD"] = *c.zelk_simd;
    Child probe({FUSKO_LOADER_PROBE, FUSKO_OUTER_MODULE}, env);
    const ChildResult result = probe.wait();
    EXPECT_EQ(result.exit_status, 0);

    const std::string levels =
        "simd: procesor v" + std::to_string(processor) + ", použiteľné v" + std::to_string(c.usable);
    const int chosen = chosen_level(c.usable);
    if (chosen == 0) {  // a quick build without a level this low
      EXPECT_EQ(result.output, "clap 1.2.2\nfactory before init 0\ninit 0\n");
      EXPECT_EQ(read_text(tmp / "log"), levels + ", ŽIADNA verzia\n");
      continue;
    }
    EXPECT_EQ(result.output, "clap 1.2.2\nfactory before init 0\ninit 1\nplugin example.zelk.fusko\n");
    EXPECT_EQ(read_text(tmp / "log"), levels + ", verzia v" + std::to_string(chosen) + " (cache)\n");
    const Image image = image_of_file(build_file(chosen));
    EXPECT_EQ(folder_entries(tmp / "cache"), std::set<std::string>{image.digest + ".so"});
  }
}

TEST(LoaderOuterModule, HostsStartingTogetherOnAnEmptyCacheAllLoadAVerifiedCopy) {
  const int chosen = chosen_level(this_processor());
  ASSERT_NE(chosen, 0);
  const Image image = image_of_file(build_file(chosen));
  const std::string ok = "simd: procesor v" + std::to_string(this_processor()) + ", použiteľné v" +
                         std::to_string(this_processor()) + ", verzia v" + std::to_string(chosen) + " (cache)\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder tmp;
    const std::map<std::string, std::string> env = {{"ZELK_SIMD_CACHE", tmp / "cache"}, {"ZELK_SIMD_LOG", tmp / "log"}};
    std::vector<std::unique_ptr<Child>> hosts;
    for (int i = 0; i < 4; ++i)
      hosts.push_back(
          std::make_unique<Child>(std::vector<std::string>{FUSKO_LOADER_PROBE, FUSKO_OUTER_MODULE, "--wait"}, env));
    for (auto& h : hosts) h->release();
    for (auto& h : hosts) {
      const ChildResult r = h->wait();
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.output, "clap 1.2.2\nfactory before init 0\ninit 1\nplugin example.zelk.fusko\n");
    }
    EXPECT_EQ(read_text(tmp / "log"), ok + ok + ok + ok);
    EXPECT_EQ(folder_entries(tmp / "cache"), std::set<std::string>{image.digest + ".so"}) << "no temporary file left";
    EXPECT_EQ(read_bytes(tmp / "cache/" + image.digest + ".so"), image.bytes);
  }
}

}  // namespace
}  // namespace fusko::test::loader
