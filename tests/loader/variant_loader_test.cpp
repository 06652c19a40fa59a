// The loader on real files in temporary folders, with stand-in builds: which
// build is chosen, what is written to the cache and when, what is loaded,
// what the log line says, and how init, deinit and get_factory are forwarded.
#include "loader/variant_loader.hpp"

#include <clap/plugin-factory.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "fake_build.hpp"
#include "loader_support.hpp"

namespace fusko::test::loader {
namespace {

using fusko::loader::VariantLoader;

const std::string ok_line = "simd: procesor v3, použiteľné v3, verzia v3 (cache)\n";

// A temporary folder with the cache and the log in it, and an environment
// naming both.
struct Sandbox {
  Sandbox() { env.values = {{"ZELK_SIMD_CACHE", cache}, {"ZELK_SIMD_LOG", log}}; }
  std::string cached(const Image& image) const { return cache + "/" + image.digest + ".so"; }
  std::string temporary(const Image& image) const {
    return cache + "/." + image.digest + ".so." + std::to_string(getpid()) + ".tmp";
  }

  TempFolder tmp;
  const std::string cache = tmp / "cache";
  const std::string log = tmp / "log";
  MapEnvironment env;
};

std::vector<Variant> all_builds() {
  return {fake_build(4).at_level(4), fake_build(3).at_level(3), fake_build(2).at_level(2), fake_build(1).at_level(1)};
}

const FakeBuildState* state(VariantLoader& loader) {
  return static_cast<const FakeBuildState*>(loader.get_factory(fake_state_factory_id));
}

std::string loaded_name(VariantLoader& loader) {
  const FakeBuildState* s = state(loader);
  return s != nullptr ? s->name : "nothing";
}

class LoaderFiles : public ::testing::Test {
protected:
  Sandbox box;
  MapEnvironment& env = box.env;
  const std::string& cache = box.cache;
  const std::string& log = box.log;
  TempFolder& tmp = box.tmp;
  FakeCpu cpu = FakeCpu::of_level(3);
};

unsigned mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
}

TEST_F(LoaderFiles, FirstInitWritesAPrivateVerifiedCopyAndForwardsThePluginPath) {
  env.values["ZELK_SIMD_CACHE"] = tmp / "a/b/simd";
  const std::vector<Variant> variants = all_builds();
  VariantLoader loader(variants, env, cpu);
  ASSERT_TRUE(loader.init("/hosts/plugins/FUSKO.clap"));

  EXPECT_EQ(read_text(log), ok_line);
  const std::string file = tmp / "a/b/simd/" + fake_build(3).digest + ".so";
  EXPECT_EQ(folder_entries(tmp / "a/b/simd"), std::set<std::string>{fake_build(3).digest + ".so"});
  EXPECT_EQ(read_bytes(file), fake_build(3).bytes);
  for (const char* folder : {"a", "a/b", "a/b/simd"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(mode_of(tmp / folder), 0700u) << "made private to the user";
  }
  const FakeBuildState* s = state(loader);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "v3");
  EXPECT_EQ(s->inits, 1);
  EXPECT_STREQ(s->last_path, "/hosts/plugins/FUSKO.clap") << "the build gets the host's path unchanged";
}

TEST(LoaderChoice, LevelFollowsTheProcessorAndZelkSimd) {
  struct Case {
    const char* fact;
    std::function<FakeCpu()> processor;
    std::optional<std::string> zelk_simd;
    const char* line;
    int loaded;
  };
  const Case cases[] = {
      {"a v3 processor loads v3", [] { return FakeCpu::of_level(3); }, std::nullopt,
       "procesor v3, použiteľné v3, verzia v3 (cache)", 3},
      {"a v4 processor loads v4", [] { return FakeCpu::of_level(4); }, std::nullopt,
       "procesor v4, použiteľné v4, verzia v4 (cache)", 4},
      {"\" V2 \" on v3 loads v2", [] { return FakeCpu::of_level(3); }, " V2 ",
       "procesor v3, použiteľné v2, verzia v2 (cache)", 2},
      {"v4 on v3 still loads v3", [] { return FakeCpu::of_level(3); }, "v4",
       "procesor v3, použiteľné v3, verzia v3 (cache)", 3},
      {"x86-64-v1 on v3 loads v1", [] { return FakeCpu::of_level(3); }, "x86-64-v1",
       "procesor v3, použiteľné v1, verzia v1 (cache)", 1},
      {"fast is ignored", [] { return FakeCpu::of_level(3); }, "fast", "procesor v3, použiteľné v3, verzia v3 (cache)",
       3},
      {"without SSE4.2 only v1 is attempted",
       [] {
         FakeCpu c = FakeCpu::of_level(4);
         c.leaf1.ecx &= ~(1u << 20);
         return c;
       },
       std::nullopt, "procesor v1, použiteľné v1, verzia v1 (cache)", 1},
  };
  const std::vector<Variant> variants = all_builds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Sandbox box;
    if (c.zelk_simd) box.env.values["ZELK_SIMD"] = *c.zelk_simd;
    const FakeCpu processor = c.processor();
    VariantLoader loader(variants, box.env, processor);
    EXPECT_TRUE(loader.init("p"));
    EXPECT_EQ(read_text(box.log), "simd: " + std::string(c.line) + "\n");
    EXPECT_EQ(loaded_name(loader), "v" + std::to_string(c.loaded));
    EXPECT_EQ(folder_entries(box.cache), std::set<std::string>{fake_build(c.loaded).digest + ".so"})
        << "nothing else was written";
  }
}

TEST_F(LoaderFiles, VerifiedCopyInAReadOnlyFolderIsLoadedWithoutAnyWrite) {
  const std::vector<Variant> variants = all_builds();
  {
    VariantLoader first(variants, env, cpu);
    ASSERT_TRUE(first.init("p"));
  }
  const std::string file = box.cached(fake_build(3));
  struct stat file_before, folder_before;
  ASSERT_EQ(stat(file.c_str(), &file_before), 0);
  ASSERT_EQ(chmod(cache.c_str(), 0500), 0);
  ASSERT_EQ(stat(cache.c_str(), &folder_before), 0);

  VariantLoader second(variants, env, cpu);
  EXPECT_TRUE(second.init("p"));
  EXPECT_EQ(loaded_name(second), "v3");
  struct stat file_after, folder_after;
  ASSERT_EQ(stat(file.c_str(), &file_after), 0);
  ASSERT_EQ(stat(cache.c_str(), &folder_after), 0);
  // Checked by identity and times rather than by a refused write, so that it holds for root too.
  EXPECT_EQ(file_after.st_ino, file_before.st_ino);
  EXPECT_EQ(file_after.st_mtim.tv_sec, file_before.st_mtim.tv_sec);
  EXPECT_EQ(file_after.st_mtim.tv_nsec, file_before.st_mtim.tv_nsec);
  EXPECT_EQ(folder_after.st_mtim.tv_sec, folder_before.st_mtim.tv_sec);
  EXPECT_EQ(folder_after.st_mtim.tv_nsec, folder_before.st_mtim.tv_nsec);
  EXPECT_EQ(folder_entries(cache), std::set<std::string>{fake_build(3).digest + ".so"});
  EXPECT_EQ(read_text(log), ok_line + ok_line);
}

TEST(LoaderCopy, DamagedOrUnsafeCopyIsReplacedByAFreshOneAndThenLoaded) {
  struct Case {
    const char* fact;
    std::function<std::vector<std::byte>(std::vector<std::byte>)> damage;
    unsigned mode;
  };
  const Case cases[] = {
      {"one changed byte",
       [](std::vector<std::byte> b) {
         b[b.size() / 2] ^= std::byte{0x01};
         return b;
       },
       0600},
      {"truncated to half",
       [](std::vector<std::byte> b) {
         b.resize(b.size() / 2);
         return b;
       },
       0600},
      {"an empty file", [](std::vector<std::byte>) { return std::vector<std::byte>{}; }, 0600},
      {"the right bytes, but writable by the group: they could change after verification",
       [](std::vector<std::byte> b) { return b; }, 0620},
  };
  const std::vector<Variant> variants = all_builds();
  const FakeCpu cpu = FakeCpu::of_level(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Sandbox box;
    ASSERT_EQ(mkdir(box.cache.c_str(), 0700), 0);
    const std::string file = box.cached(fake_build(3));
    write_bytes(file, c.damage(fake_build(3).bytes), c.mode);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    VariantLoader loader(variants, box.env, cpu);
    EXPECT_TRUE(loader.init("p"));
    EXPECT_EQ(read_text(box.log), ok_line);
    EXPECT_EQ(loaded_name(loader), "v3");
    EXPECT_EQ(read_bytes(file), fake_build(3).bytes);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the old one's name";
    EXPECT_EQ(after.st_mode & 0777u, 0600u);
    EXPECT_EQ(folder_entries(box.cache).size(), 1u) << "no temporary file left";
  }
}

TEST(LoaderCopy, CopyOwnedByAnotherUserIsReplaced) {
  // Its owner could rewrite the verified bytes before they are loaded.
  Sandbox box;
  ASSERT_EQ(mkdir(box.cache.c_str(), 0700), 0);
  const std::string file = box.cached(fake_build(3));
  write_bytes(file, fake_build(3).bytes, 0644);
  const uid_t other = geteuid() == 65534 ? 65533 : 65534;
  if (chown(file.c_str(), other, other) != 0) GTEST_SKIP() << "only root can give a file away";
  const std::vector<Variant> variants = all_builds();
  const FakeCpu cpu = FakeCpu::of_level(3);
  VariantLoader loader(variants, box.env, cpu);
  EXPECT_TRUE(loader.init("p"));
  EXPECT_EQ(read_text(box.log), ok_line);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid()) << "a fresh copy of this user's took its place";
}

TEST(LoaderFallThrough, BuildThatCannotBeUsedFallsThroughToTheNextLevel) {
  struct Case {
    const char* fact;
    Variant v3;
    bool load_error;    // v3's error is the dynamic linker's, only its start is fixed
    std::string error;  // v3's error, or its start
  };
  const Image& v3 = fake_build(3);
  const Case cases[] = {
      {"a file that is not a library", not_a_library().at_level(3), true, "LoadLibrary: chyba "},
      {"a library without clap_entry", build_without_entry().at_level(3), false, "verzia nemá clap_entry"},
      {"an image that does not match its digest", Variant{3, fake_build(4).digest, v3.bytes}, false,
       "cache: kópia v cache nesedí so SHA-256"},
  };
  const FakeCpu cpu = FakeCpu::of_level(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Sandbox box;
    const std::vector<Variant> variants = {c.v3, fake_build(2).at_level(2), fake_build(1).at_level(1)};
    VariantLoader loader(variants, box.env, cpu);
    EXPECT_TRUE(loader.init("p"));
    EXPECT_EQ(loaded_name(loader), "v2");
    const std::string line = read_text(box.log);
    const std::string start = "simd: procesor v3, použiteľné v3, v3 zlyhala: " + c.error;
    const std::string end = ", verzia v2 (cache)\n";
    if (!c.load_error) {
      EXPECT_EQ(line, start + end);
      continue;
    }
    // The dynamic linker's text names the cached file, not the descriptor it was loaded through.
    const std::string named = start + box.cached(not_a_library()) + ": ";
    EXPECT_EQ(line.substr(0, named.size()), named) << line;
    ASSERT_GT(line.size(), named.size() + end.size()) << line;
    EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
    EXPECT_EQ(line.find("/proc/self/fd"), std::string::npos) << line;
  }
}

TEST(LoaderFallThrough, CopyThatCannotBeWrittenOrMovedFallsThroughWithTheSystemsError) {
  // Folders in the way fail the write or the rename for root as well.
  struct Case {
    const char* fact;
    std::string (Sandbox::*obstacle)(const Image&) const;  // the name a folder takes
    bool not_empty;
  };
  const Case cases[] = {
      {"the temporary file's name is taken by a folder", &Sandbox::temporary, false},
      {"the cached file's name is taken by a folder that is not empty", &Sandbox::cached, true},
  };
  const std::vector<Variant> variants = all_builds();
  const FakeCpu cpu = FakeCpu::of_level(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    Sandbox box;
    const std::string obstacle = (box.*c.obstacle)(fake_build(3));
    ASSERT_EQ(mkdir(box.cache.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(obstacle.c_str(), 0700), 0);
    if (c.not_empty) write_bytes(obstacle + "/inside", {});

    VariantLoader loader(variants, box.env, cpu);
    EXPECT_TRUE(loader.init("p"));
    EXPECT_EQ(read_text(box.log), "simd: procesor v3, použiteľné v3, v3 zlyhala: cache: " + obstacle +
                                      ": Is a directory, verzia v2 (cache)\n");
    EXPECT_EQ(loaded_name(loader), "v2");
    const std::set<std::string> expected = {obstacle.substr(box.cache.size() + 1), fake_build(2).digest + ".so"};
    EXPECT_EQ(folder_entries(box.cache), expected) << "only the obstacle and the good copy remain";
  }
}

TEST(LoaderFallThrough, ReadOnlyFolderWithoutACopyFailsEveryLevel) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Sandbox box;
  ASSERT_EQ(mkdir(box.cache.c_str(), 0500), 0);
  const std::vector<Variant> variants = {fake_build(2).at_level(2), fake_build(1).at_level(1)};
  const FakeCpu cpu = FakeCpu::of_level(2);
  VariantLoader loader(variants, box.env, cpu);
  EXPECT_FALSE(loader.init("p"));
  EXPECT_EQ(read_text(box.log), "simd: procesor v2, použiteľné v2, v2 zlyhala: cache: " + box.temporary(fake_build(2)) +
                                    ": Permission denied, v1 zlyhala: cache: " + box.temporary(fake_build(1)) +
                                    ": Permission denied, ŽIADNA verzia\n");
}

TEST(LoaderNoBuild, WithoutHomeAndLocalAppDataEveryLevelFails) {
  Sandbox box;
  box.env.values = {{"ZELK_SIMD_LOG", box.log}, {"XDG_CACHE_HOME", "relative/cache"}};
  const std::vector<Variant> variants = all_builds();
  const FakeCpu cpu = FakeCpu::of_level(2);
  VariantLoader loader(variants, box.env, cpu);
  EXPECT_FALSE(loader.init("p"));
  EXPECT_EQ(loader.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  EXPECT_EQ(read_text(box.log),
            "simd: procesor v2, použiteľné v2, v2 zlyhala: cache: nie je priečinok cache (LOCALAPPDATA / HOME), "
            "v1 zlyhala: cache: nie je priečinok cache (LOCALAPPDATA / HOME), ŽIADNA verzia\n");
}

TEST(LoaderNoBuild, NoLevelLeftRemembersNothingAndALaterInitTriesAgain) {
  Sandbox box;
  const std::string blocker = box.tmp / "blocker";
  write_bytes(blocker, {});
  box.env.values["ZELK_SIMD_CACHE"] = blocker + "/simd";
  const std::vector<Variant> variants = {fake_build(3).at_level(3), fake_build(2).at_level(2)};
  const FakeCpu cpu = FakeCpu::of_level(3);
  VariantLoader loader(variants, box.env, cpu);

  EXPECT_FALSE(loader.init("p"));
  EXPECT_EQ(loader.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  loader.deinit();
  const std::string failed = "simd: procesor v3, použiteľné v3, v3 zlyhala: cache: " + blocker +
                             ": Not a directory, v2 zlyhala: cache: " + blocker + ": Not a directory, ŽIADNA verzia\n";
  EXPECT_EQ(read_text(box.log), failed);

  // The folder can be made now; the usable level was decided once and stays.
  ASSERT_EQ(std::remove(blocker.c_str()), 0);
  box.env.values["ZELK_SIMD"] = "v2";
  EXPECT_TRUE(loader.init("p"));
  EXPECT_EQ(loaded_name(loader), "v3");
  EXPECT_EQ(read_text(box.log), failed + ok_line);
}

TEST_F(LoaderFiles, LogInAMissingFolderIsSkippedSilently) {
  env.values["ZELK_SIMD_LOG"] = tmp / "missing/simd.log";
  const std::vector<Variant> variants = all_builds();
  VariantLoader loader(variants, env, cpu);
  EXPECT_TRUE(loader.init("p"));
  EXPECT_EQ(loaded_name(loader), "v3");
  EXPECT_FALSE(exists(tmp / "missing"));
}

TEST_F(LoaderFiles, ForwardsInitDeinitAndGetFactoryToTheLoadedBuild) {
  const std::vector<Variant> variants = all_builds();
  VariantLoader loader(variants, env, cpu);
  EXPECT_EQ(loader.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr) << "nothing loaded before init";
  loader.deinit();  // without init: nothing to forward to, and nothing is loaded by it
  EXPECT_FALSE(exists(log));

  ASSERT_TRUE(loader.init("first"));
  ASSERT_TRUE(loader.init("second"));
  const FakeBuildState* s = state(loader);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->inits, 2);
  EXPECT_STREQ(s->last_path, "second");
  EXPECT_NE(loader.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  EXPECT_EQ(loader.get_factory("clap.no-such-factory"), nullptr);

  for (int i = 0; i < 3; ++i) loader.deinit();
  EXPECT_EQ(s->deinits, 2) << "one deinit per successful init, the third does nothing";
  EXPECT_NE(loader.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr) << "the build stays loaded";
  EXPECT_EQ(read_text(log), ok_line) << "loaded once";
}

TEST_F(LoaderFiles, RefusedForwardedInitKeepsTheBuildAndTheCount) {
  const std::vector<Variant> variants = all_builds();
  VariantLoader loader(variants, env, cpu);
  EXPECT_FALSE(loader.init("refuse"));
  const FakeBuildState* s = state(loader);
  ASSERT_NE(s, nullptr) << "the build stays loaded";
  loader.deinit();
  EXPECT_EQ(s->deinits, 0) << "a refused init is not counted";
  EXPECT_TRUE(loader.init("p"));
  loader.deinit();
  EXPECT_EQ(s->inits, 2);
  EXPECT_EQ(s->deinits, 1);
  EXPECT_EQ(read_text(log), ok_line) << "loaded once";
}

TEST_F(LoaderFiles, InitsFromManyThreadsLoadOnce) {
  const std::vector<Variant> variants = all_builds();
  VariantLoader loader(variants, env, cpu);
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (loader.init("p")) ++accepted;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 8);
  EXPECT_EQ(state(loader)->inits, 8);
  EXPECT_EQ(read_text(log), ok_line);
}

}  // namespace
}  // namespace fusko::test::loader
