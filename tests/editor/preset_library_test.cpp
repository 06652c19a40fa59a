// The preset library against real folders: what List finds, what Save and
// Delete do to the folder, and how failures leave it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "editor/preset_files.hpp"
#include "editor/preset_library.hpp"
#include "folder_fixture.hpp"

namespace fusko::editor {
namespace {

namespace fs = std::filesystem;
using test::preset_json;
using test::write_file;

// "category/display name" of every user entry, in list order.
std::vector<std::string> user_entries(const std::vector<PresetEntry>& list) {
  std::vector<std::string> out;
  for (const PresetEntry& e : list)
    if (e.user) out.push_back(e.category + "/" + e.display_name);
  return out;
}

TEST(PresetLibrary, TheFactoryPresetComesFirstAndAMissingFolderListsNothingElse) {
  test::TempFolder tmp;
  const auto list = list_presets(tmp / "does-not-exist");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].display_name, "Init");
  EXPECT_EQ(list[0].category, "Init");
  EXPECT_EQ(list[0].preset.note, "Factory setting.");
  EXPECT_FALSE(list[0].file.has_value());
  EXPECT_FALSE(list[0].user);
  // Every parameter but the three session settings, at its default.
  EXPECT_EQ(list[0].preset.params.size(), 10u);
  for (const char* excluded : {"os", "ext", "power"}) EXPECT_EQ(list[0].preset.params.count(excluded), 0u) << excluded;
  EXPECT_EQ(list[0].preset.params.at("thresh")["f32"].get<float>(), -21.2f);
}

TEST(PresetLibrary, ListLeavesOutWhatIsNoPresetOfThisPlugin) {
  struct Case {
    const char* fact;
    const char* file;
    std::string content;
  };
  const std::string good = preset_json("x", R"("mix": {"f32": 0.5})");
  const Case skipped[] = {
      {"the extension in capitals", "Drums/Loud.JSON", good},
      {"another extension", "Drums/Loud.json.bak", good},
      {"a file named only .json", "Drums/.json", good},
      {"another format tag", "Drums/Other.json",
       R"({"format": "other", "format_version": 1, "plugin": "example.zelk.fusko", "name": "x", "params": {}})"},
      {"format_version 2", "Drums/Newer.json",
       R"({"format": "zelk-preset", "format_version": 2, "plugin": "example.zelk.fusko", "name": "x", "params": {}})"},
      {"invalid JSON", "Drums/Broken.json", good.substr(0, good.size() / 2)},
      {"another plug-in's preset", "Drums/Theirs.json",
       R"({"format": "zelk-preset", "format_version": 1, "plugin": "example.zelk.other", "name": "x", "params": {}})"},
      {"text that is not UTF-8", "Drums/Latin1.json", preset_json("Caf\xE9", "")},
      {"a member given twice", "Drums/Twice.json", preset_json("x", "", "\"name\": \"y\"")},
      {"a folder whose name begins with a dot", ".trash/Old.json", good},
      {"a folder two levels down", "Drums/Deeper/Buried.json", good},
      {"a folder whose name is not UTF-8", "Bad\xFF/Hidden.json", good},
  };
  test::TempFolder tmp;
  write_file(tmp / "Drums" / "Kept.json", good);
  for (const Case& c : skipped) write_file(tmp / c.file, c.content);
  // A FIFO would block a reader until a writer came; it must be passed over.
  ASSERT_EQ(::mkfifo((tmp / "Drums" / "Pipe.json").c_str(), 0644), 0);

  const auto list = list_presets(tmp.path());
  EXPECT_EQ(user_entries(list), (std::vector<std::string>{"Drums/Kept"}));
  for (const Case& c : skipped) {
    SCOPED_TRACE(c.fact);
    for (const PresetEntry& e : list) EXPECT_NE(e.file, std::optional<fs::path>(tmp / c.file));
  }
}

TEST(PresetLibrary, AFileWithoutNoteAndCategoryIsListedUnderItsFolder) {
  test::TempFolder tmp;
  write_file(tmp / "Keys" / "Soft.json",
             R"({"format": "zelk-preset", "format_version": 1, "plugin": "example.zelk.fusko", "name": "Soft", )"
             R"("params": {"mix": {"f32": 0.3}}})");
  const auto list = list_presets(tmp.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].category, "Keys");
  EXPECT_EQ(list[1].display_name, "Soft");
  EXPECT_EQ(list[1].preset.note, "");
  EXPECT_EQ(list[1].preset.category, "");
  EXPECT_EQ(list[1].file, std::optional<fs::path>(tmp / "Keys" / "Soft.json"));
  EXPECT_TRUE(list[1].user);
}

TEST(PresetLibrary, TheFileNameAndFolderNameDecideHowAPresetIsListed) {
  test::TempFolder tmp;
  // The name field and category field inside say otherwise; the file system wins.
  std::string text = preset_json("Inner name", "");
  text.replace(text.find("\"category\": \"\""), 14, "\"category\": \"Elsewhere\"");
  write_file(tmp / "Vocals" / "Outer name.json", text);
  write_file(tmp / "Vocals" / "Byte\xFF.json", preset_json("Fallback name", ""));  // not UTF-8: its name field
  const auto list = list_presets(tmp.path());
  EXPECT_EQ(user_entries(list), (std::vector<std::string>{"Vocals/Fallback name", "Vocals/Outer name"}));
}

TEST(PresetLibrary, UserPresetsAreSortedByLowerCasedCategoryThenName) {
  test::TempFolder tmp;
  const std::string p = preset_json("x", "");
  for (const char* f : {"zeta/b.json", "Alpha/b.json", "alpha/A.json", "Alpha/C.json", "\u00c9tudes/x.json",
                        "Mid/\u010eate\u013e.json", "Mid/\u010fatelina.json", "Mid/ZZ.json", "Mid/aa.json"})
    write_file(tmp / f, p);
  write_file(tmp / "Loose.json", p);  // directly in the folder: "User"
  const auto list = list_presets(tmp.path());
  ASSERT_FALSE(list.empty());
  EXPECT_FALSE(list[0].user);
  // Keys compared as lower-cased bytes: "alpha" holds both folders; "zz" comes
  // before "ďatelina" (0x7A < 0xC4), which comes before "ďateľ" although the
  // raw bytes of "Ď" sort before "ď"; "études" after every ASCII name.
  EXPECT_EQ(user_entries(list),
            (std::vector<std::string>{"alpha/A", "Alpha/b", "Alpha/C", "Mid/aa", "Mid/ZZ", "Mid/\u010fatelina",
                                      "Mid/\u010eate\u013e", "User/Loose", "zeta/b", "\u00c9tudes/x"}));
}

TEST(PresetLibrary, SaveWritesIntoTheCleanedCategoryFolderAndTheListFindsIt) {
  struct Case {
    const char* fact;
    const char* category;
    const char* name;
    const char* path;  // below the preset folder
  };
  const Case cases[] = {
      {"an empty category saves into User", "", "Warm", "User/Warm.json"},
      {"a category that cleans to nothing saves into User", " .. ", "Warm", "User/Warm.json"},
      {"name and category are cleaned", " Drums/Room ", "  a/b:c  ", "Drums_Room/a_b_c.json"},
      {"a device name is made harmless", "Keys", "aux", "Keys/_aux.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    test::TempFolder tmp;
    const fs::path folder = tmp / "presets";  // created by Save with its parents
    processor::ProcessorParams params;
    params.mix.set_value(0.25);
    const auto saved = save_preset(folder, c.category, c.name, params);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved.value(), folder / c.path);
    const auto list = list_presets(folder);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].file, std::optional<fs::path>(folder / c.path));
    EXPECT_EQ(list[1].preset.params.at("mix"), nlohmann::json({{"f32", 0.25}}));
    EXPECT_EQ(list[1].preset.note, "");
    EXPECT_FALSE(fs::exists(temporary_path_for(folder / c.path)));
  }
}

TEST(PresetLibrary, SaveRefusesANameThatCleansToNothing) {
  test::TempFolder tmp;
  const processor::ProcessorParams params;
  const auto saved = save_preset(tmp / "presets", "Keys", " . . ", params);
  EXPECT_EQ(saved.error(), "the preset needs a name");
  EXPECT_FALSE(fs::exists(tmp / "presets"));  // nothing made
}

TEST(PresetLibrary, SavingUnderAnExistingNameReplacesTheFileAndItsNote) {
  test::TempFolder tmp;
  std::string old = preset_json("Warm", R"("mix": {"f32": 0.9})");
  old.replace(old.find("\"note\": \"\""), 10, "\"note\": \"keep me?\"");
  write_file(tmp / "Keys" / "Warm.json", old);
  processor::ProcessorParams params;
  params.mix.set_value(0.1);
  ASSERT_TRUE(save_preset(tmp.path(), "Keys", "Warm", params));
  const auto list = list_presets(tmp.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].preset.params.at("mix")["f32"].get<float>(), 0.1f);
  EXPECT_EQ(list[1].preset.note, "");
}

TEST(PresetLibrary, SavingOverALooseFileWritesIntoUserBesideIt) {
  test::TempFolder tmp;
  write_file(tmp / "Warm.json", preset_json("Warm", ""));
  const processor::ProcessorParams params;
  const auto saved = save_preset(tmp.path(), "", "Warm", params);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved.value(), tmp / "User" / "Warm.json");
  EXPECT_TRUE(fs::exists(tmp / "Warm.json"));
  EXPECT_EQ(user_entries(list_presets(tmp.path())), (std::vector<std::string>{"User/Warm", "User/Warm"}));
}

TEST(PresetLibrary, AFailedSaveLeavesTheExistingFileAsItWasAndNoTemporaryFile) {
  struct Case {
    const char* fact;
    void (*arrange)(const fs::path& file);
    const char* error;
  };
  const Case cases[] = {
      {"the disk fills while writing",
       [](const fs::path& file) { ASSERT_EQ(::symlink("/dev/full", temporary_path_for(file).c_str()), 0); },
       "writing the file: No space left on device"},
      {"the temporary file cannot be created",
       [](const fs::path& file) { fs::create_directory(temporary_path_for(file)); },
       "writing the file: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    test::TempFolder tmp;
    const fs::path file = tmp / "Keys" / "Warm.json";
    const std::string old = preset_json("Warm", R"("mix": {"f32": 0.9})");
    write_file(file, old);
    c.arrange(file);
    processor::ProcessorParams params;
    params.mix.set_value(0.1);
    const auto saved = save_preset(tmp.path(), "Keys", "Warm", params);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(test::read_file(file), old);
    EXPECT_FALSE(fs::is_symlink(temporary_path_for(file)));
    EXPECT_FALSE(fs::is_regular_file(temporary_path_for(file)));
  }
}

TEST(PresetLibrary, AFailedRenameRemovesTheTemporaryFile) {
  test::TempFolder tmp;
  // A folder of the preset's name, with something in it, cannot be renamed over.
  write_file(tmp / "Keys" / "Warm.json" / "inside", "keep");
  const processor::ProcessorParams params;
  const auto saved = save_preset(tmp.path(), "Keys", "Warm", params);
  EXPECT_EQ(saved.error(), "writing the file: Is a directory");
  EXPECT_EQ(test::read_file(tmp / "Keys" / "Warm.json" / "inside"), "keep");
  EXPECT_FALSE(fs::exists(temporary_path_for(tmp / "Keys" / "Warm.json")));
}

TEST(PresetLibrary, ACategoryFolderThatCannotBeMadeIsReported) {
  test::TempFolder tmp;
  write_file(tmp / "Keys", "a file where the folder should be");
  const processor::ProcessorParams params;
  const auto saved = save_preset(tmp.path(), "Keys", "Warm", params);
  EXPECT_EQ(saved.error().rfind("preset folder: ", 0), 0u) << saved.error();
  EXPECT_GT(saved.error().size(), std::string("preset folder: ").size());
  EXPECT_EQ(test::read_file(tmp / "Keys"), "a file where the folder should be");
}

TEST(PresetLibrary, DeletingTheLastPresetOfACategoryRemovesItsFolder) {
  test::TempFolder tmp;
  const processor::ProcessorParams params;
  ASSERT_TRUE(save_preset(tmp.path(), "Keys", "One", params));
  ASSERT_TRUE(save_preset(tmp.path(), "Keys", "Two", params));
  ASSERT_TRUE(save_preset(tmp.path(), "Bass", "Low", params));
  for (const char* name : {"One", "Two"}) {
    SCOPED_TRACE(name);
    const auto list = list_presets(tmp.path());
    const auto it = std::find_if(list.begin(), list.end(), [&](const PresetEntry& e) { return e.display_name == name; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(delete_preset(*it), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(tmp / "Keys"));
  EXPECT_EQ(user_entries(list_presets(tmp.path())), (std::vector<std::string>{"Bass/Low"}));
}

TEST(PresetLibrary, DeletingTheLastLooseFileRemovesThePresetFolderAndSaveMakesItAgain) {
  test::TempFolder tmp;
  const fs::path folder = tmp / "presets";
  write_file(folder / "Loose.json", preset_json("Loose", ""));
  const auto list = list_presets(folder);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(delete_preset(list[1]), std::nullopt);
  EXPECT_FALSE(fs::exists(folder));
  const processor::ProcessorParams params;
  EXPECT_TRUE(save_preset(folder, "", "Again", params));
  EXPECT_TRUE(fs::exists(folder / "User" / "Again.json"));
}

TEST(PresetLibrary, DeleteReportsWhatCannotBeDeleted) {
  test::TempFolder tmp;
  const auto list = list_presets(tmp.path());
  EXPECT_EQ(delete_preset(list[0]), std::optional<std::string>("a factory preset cannot be deleted"));
  PresetEntry gone;
  gone.file = tmp / "Keys" / "Gone.json";
  gone.user = true;
  EXPECT_EQ(delete_preset(gone), std::optional<std::string>("No such file or directory"));  // no prefix
}

// A host's preset browser asks about one file at a time; it must see exactly
// what the editor's list shows, and for a file the list leaves out, why.
TEST(PresetLibrary, OneFileIsReadAsTheListShowsIt) {
  struct Case {
    const char* file;
    std::string content;
    const char* listed_as;  // "category/name", or null when the list leaves it out
    const char* error;      // the start of the reason when left out
  };
  const std::string good = preset_json("x", R"("mix": {"f32": 0.5})");
  std::string with_note = good;
  with_note.replace(with_note.find("\"note\": \"\""), 10, "\"note\": \"Warm and close\"");
  const Case cases[] = {
      {"Drums/Kept.json", with_note, "Drums/Kept", nullptr},
      {"Loose.json", good, "User/Loose", nullptr},
      {"Vocals/Byte\xFF.json", preset_json("Fallback name", ""), "Vocals/Fallback name", nullptr},
      {"Drums/Broken.json", good.substr(0, good.size() / 2), nullptr, "damaged preset: "},
      {"Drums/Theirs.json",
       R"({"format": "zelk-preset", "format_version": 1, "plugin": "example.zelk.other", "name": "x", "params": {}})",
       nullptr, "this preset belongs to another plugin (example.zelk.other)"},
      {"Drums/Loud.JSON", good, nullptr, "not a preset file"},
      {".trash/Old.json", good, nullptr, "not in the preset folder"},
      {"Drums/Deeper/Buried.json", good, nullptr, "not in the preset folder"},
      {"Bad\xFF/Hidden.json", good, nullptr, "not in the preset folder"},
  };
  test::TempFolder tmp;
  for (const Case& c : cases) write_file(tmp / c.file, c.content);
  const std::vector<PresetEntry> list = list_presets(tmp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome<PresetEntry> one = read_user_preset(tmp.path(), tmp / c.file);
    const auto listed = std::find_if(list.begin(), list.end(), [&](const PresetEntry& e) {
      return e.file == std::optional<fs::path>(tmp / c.file);
    });
    if (c.listed_as == nullptr) {
      EXPECT_EQ(listed, list.end());
      ASSERT_FALSE(one.ok());
      EXPECT_EQ(one.error().rfind(c.error, 0), 0u) << one.error();
      continue;
    }
    ASSERT_NE(listed, list.end());
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one.value().category + "/" + one.value().display_name, c.listed_as);
    EXPECT_EQ(one.value().category, listed->category);
    EXPECT_EQ(one.value().display_name, listed->display_name);
    EXPECT_EQ(one.value().preset.note, listed->preset.note);
    EXPECT_EQ(one.value().preset.params, listed->preset.params);
  }
  // The folder may be named another way: through a symbolic link to it.
  const fs::path link = tmp.path().parent_path() / (tmp.path().filename().string() + "-link");
  fs::create_directory_symlink(tmp.path(), link);
  const Outcome<PresetEntry> via_link = read_user_preset(link, tmp / "Drums" / "Kept.json");
  fs::remove(link);
  ASSERT_TRUE(via_link.ok()) << via_link.error();
  EXPECT_EQ(via_link.value().category, "Drums");
}

}  // namespace
}  // namespace fusko::editor
