// Where the preset folder lies for each environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "editor/preset_folder.hpp"

namespace fusko::editor {
namespace {

// Sets (or, with nullopt, unsets) the variables for one case and puts the
// test process's own values back afterwards.
class EnvironmentFor {
public:
  EnvironmentFor(std::optional<std::string> appdata, std::optional<std::string> xdg, std::optional<std::string> home) {
    for (auto& [name, saved] : saved_) {
      const char* v = std::getenv(name);
      saved = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }
    set("APPDATA", appdata);
    set("XDG_DATA_HOME", xdg);
    set("HOME", home);
  }
  ~EnvironmentFor() {
    for (const auto& [name, saved] : saved_) set(name, saved);
  }
  EnvironmentFor(const EnvironmentFor&) = delete;
  EnvironmentFor& operator=(const EnvironmentFor&) = delete;

private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::pair<const char*, std::optional<std::string>> saved_[3] = {{"APPDATA", {}}, {"XDG_DATA_HOME", {}}, {"HOME", {}}};
};

TEST(PresetFolder, FollowsTheDataFolderOfThePlatform) {
  struct Case {
    const char* fact;
    std::optional<std::string> appdata, xdg, home;
    const char* folder;
  };
  const Case cases[] = {
      {"APPDATA wins when set", "/win/AppData/Roaming", "/xdg", "/home/u", "/win/AppData/Roaming/ZELK/FUSKO/presets"},
      {"without APPDATA the XDG data folder", std::nullopt, "/xdg/data", "/home/u", "/xdg/data/ZELK/FUSKO/presets"},
      {"an empty APPDATA counts as unset", "", "/xdg/data", "/home/u", "/xdg/data/ZELK/FUSKO/presets"},
      {"without XDG_DATA_HOME the home folder's .local/share", std::nullopt, std::nullopt, "/home/u",
       "/home/u/.local/share/ZELK/FUSKO/presets"},
      {"an empty XDG_DATA_HOME counts as unset", std::nullopt, "", "/home/u", "/home/u/.local/share/ZELK/FUSKO/presets"},
      {"a relative XDG_DATA_HOME is ignored", std::nullopt, "data", "/home/u", "/home/u/.local/share/ZELK/FUSKO/presets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const EnvironmentFor env(c.appdata, c.xdg, c.home);
    EXPECT_EQ(preset_folder(), std::filesystem::path(c.folder));
  }
}

TEST(PresetFolder, WithoutHomeTheAccountsHomeFolderNotTheTemporaryFolder) {
  const EnvironmentFor env(std::nullopt, std::nullopt, std::nullopt);
  const std::filesystem::path folder = preset_folder();
  EXPECT_EQ(folder.filename(), "presets");
  EXPECT_EQ(folder.parent_path().parent_path().parent_path().filename(), "share");
  const auto temporary = std::filesystem::temp_directory_path().string();
  EXPECT_NE(folder.string().rfind(temporary, 0), 0u) << folder;  // presets there would not outlive a reboot
}

}  // namespace
}  // namespace fusko::editor
