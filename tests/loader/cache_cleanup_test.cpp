// Writing a copy clears the cache folder of the copies other versions and
// levels left: only what looks like a cached build (a digest name with the
// library suffix, a regular file of this user's) and that no build of the
// running module names; everything else stays, untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_build.hpp"
#include "loader/variant_loader.hpp"
#include "loader_support.hpp"

namespace fusko::test::loader {
namespace {

using fusko::loader::VariantLoader;

// A digest no build of this module has (of an earlier version, say).
const std::string stale_digest = image_of(std::vector<std::byte>(100, std::byte{7})).digest;

std::vector<Variant> all_builds() {
  return {fake_build(4).at_level(4), fake_build(3).at_level(3), fake_build(2).at_level(2), fake_build(1).at_level(1)};
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  return s;
}

// The stand-in builds loaded from `cache` on a level-3 processor (v3 is taken).
void load_v3_from(const std::string& cache) {
  MapEnvironment env;
  env.values = {{"ZELK_SIMD_CACHE", cache}};
  const std::vector<Variant> variants = all_builds();
  const FakeCpu cpu = FakeCpu::of_level(3);
  VariantLoader loader(variants, env, cpu);
  ASSERT_TRUE(loader.init("p"));
}

struct Entry {
  const char* fact;
  std::string name;
  bool removed;
};

TEST(LoaderCacheCleanup, WritingACopyRemovesOnlyStaleCopiesOfThisUser) {
  TempFolder tmp;
  const std::string cache = tmp / "cache";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  const std::vector<Entry> files = {
      {"a copy of a build this module does not carry", stale_digest + ".so", true},
      {"another level of this module", fake_build(4).digest + ".so", false},
      {"a digest name in capitals", upper(stale_digest) + ".so", false},
      {"a digest name with another suffix", stale_digest + ".dll", false},
      {"a name one character short", stale_digest.substr(1) + ".so", false},
      {"another process's temporary file", "." + stale_digest + ".so.12345.tmp", false},
      {"a file of the user's", "notes.txt", false},
  };
  for (const Entry& e : files) write_bytes(cache + "/" + e.name, {std::byte{1}, std::byte{2}});
  // A folder and a symbolic link with a digest name, and the link's target.
  const std::string folder_digest = image_of({std::byte{1}}).digest;
  const std::string link_digest = image_of({std::byte{2}}).digest;
  ASSERT_EQ(mkdir((cache + "/" + folder_digest + ".so").c_str(), 0700), 0);
  write_bytes(tmp / "target", {std::byte{3}});
  ASSERT_EQ(symlink((tmp / "target").c_str(), (cache + "/" + link_digest + ".so").c_str()), 0);

  load_v3_from(cache);

  const std::set<std::string> after = folder_entries(cache);
  EXPECT_TRUE(after.count(fake_build(3).digest + ".so")) << "the copy just written";
  for (const Entry& e : files) {
    SCOPED_TRACE(e.fact);
    EXPECT_EQ(after.count(e.name) == 0, e.removed);
  }
  EXPECT_TRUE(after.count(folder_digest + ".so")) << "a folder is never removed";
  EXPECT_TRUE(after.count(link_digest + ".so")) << "a symbolic link is never removed";
  EXPECT_TRUE(exists(tmp / "target")) << "nor what it points to";
}

TEST(LoaderCacheCleanup, AVerifiedCopyAlreadyThereLeavesTheFolderAsItIs) {
  // Only writing clears: a host that merely loads its copy changes nothing.
  TempFolder tmp;
  const std::string cache = tmp / "cache";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  write_bytes(cache + "/" + fake_build(3).digest + ".so", fake_build(3).bytes);
  write_bytes(cache + "/" + stale_digest + ".so", {std::byte{1}});
  load_v3_from(cache);
  EXPECT_EQ(folder_entries(cache), (std::set<std::string>{fake_build(3).digest + ".so", stale_digest + ".so"}));
}

TEST(LoaderCacheCleanup, AStaleCopyOfAnotherUserIsLeftAlone) {
  TempFolder tmp;
  const std::string cache = tmp / "cache";
  ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
  const std::string theirs = cache + "/" + stale_digest + ".so";
  write_bytes(theirs, {std::byte{1}}, 0644);
  const uid_t other = geteuid() == 65534 ? 65533 : 65534;
  if (chown(theirs.c_str(), other, other) != 0) GTEST_SKIP() << "only root can give a file away";
  load_v3_from(cache);
  EXPECT_TRUE(exists(theirs));
  EXPECT_TRUE(exists(cache + "/" + fake_build(3).digest + ".so"));
}

}  // namespace
}  // namespace fusko::test::loader
