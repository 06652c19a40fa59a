// Where the cache lives on Linux: ZELK_SIMD_CACHE, LOCALAPPDATA, the XDG cache
// folder, ~/.cache, always as an absolute path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "loader/platform.hpp"
#include "loader_support.hpp"

namespace fusko::test::loader {
namespace {

using fusko::loader::platform::cache_folder;

struct Case {
  const char* fact;
  std::map<std::string, std::string> env;
  const char* folder;  // null: none can be determined
};

const Case cases[] = {
    {"ZELK_SIMD_CACHE is used unchanged",
     {{"ZELK_SIMD_CACHE", "/c/simd"}, {"LOCALAPPDATA", "/l"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}},
     "/c/simd"},
    {"LOCALAPPDATA comes next, with ZELK/simd appended",
     {{"LOCALAPPDATA", "/l"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}},
     "/l/ZELK/simd"},
    {"then the XDG cache folder", {{"XDG_CACHE_HOME", "/x/"}, {"HOME", "/h"}}, "/x/ZELK/simd"},
    {"a relative XDG_CACHE_HOME is ignored, as the XDG rules say",
     {{"XDG_CACHE_HOME", "x"}, {"HOME", "/h"}},
     "/h/.cache/ZELK/simd"},
    {"then ~/.cache", {{"HOME", "/h"}}, "/h/.cache/ZELK/simd"},
    {"an empty value names no folder",
     {{"ZELK_SIMD_CACHE", ""}, {"LOCALAPPDATA", ""}, {"HOME", "/h"}},
     "/h/.cache/ZELK/simd"},
    {"without HOME and LOCALAPPDATA there is none", {{"XDG_CACHE_HOME", "rel"}}, nullptr},
};

TEST(LoaderCacheFolder, FollowsTheEnvironmentInOrder) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    MapEnvironment env;
    env.values = c.env;
    const auto folder = cache_folder(env);
    if (c.folder != nullptr) {
      EXPECT_EQ(folder.path, c.folder);
      EXPECT_EQ(folder.error, "");
    } else {
      EXPECT_EQ(folder.path, "");
      EXPECT_EQ(folder.error, "nie je priečinok cache (LOCALAPPDATA / HOME)");
    }
  }
}

TEST(LoaderCacheFolder, RelativeFolderIsTakenFromTheWorkingFolderAsAnAbsolutePath) {
  // A relative folder must not mean a different place whenever the host
  // changes its working folder, nor load through a search path.
  TempFolder tmp;
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  char* here = getcwd(nullptr, 0);  // the resolved name of the temporary folder
  MapEnvironment env;
  env.values = {{"ZELK_SIMD_CACHE", "rel/simd"}};
  const auto folder = cache_folder(env);
  EXPECT_EQ(folder.path, std::string(here) + "/rel/simd");
  EXPECT_EQ(chdir(before), 0);
  std::free(here);
  std::free(before);
}

}  // namespace
}  // namespace fusko::test::loader
