// The preset bar driven through the X event path: browsing, applying,
// saving and deleting real preset files in a temporary preset folder.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "top_bar_fixture.hpp"

namespace fusko::test {
namespace {

namespace fs = std::filesystem;

class TopBar : public ::testing::Test {
protected:
  // The browser lists the folder when the editor is made: write presets first.
  EditorHarness& open() {
    h_.reset();
    h_ = std::make_unique<EditorHarness>();
    return *h_;
  }
  editor::PresetBrowser& browser() { return h_->editor.browser(); }
  std::string text_of(const std::string& name) {
    const editor::WidgetSpot* s = spot(*h_, name);
    return s != nullptr ? s->text : "<no " + name + ">";
  }
  // The rows of the open list whose spots start with prefix, top to bottom.
  std::vector<std::string> rows(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& s : h_->editor.view()->spots().all())
      if (s.name.rfind(prefix, 0) == 0) out.push_back(s.text);
    return out;
  }
  void choose_category(const std::string& c) {
    ASSERT_TRUE(click_spot(*h_, "category"));
    ASSERT_TRUE(click_spot(*h_, "category-row:" + c));
  }
  int files_in(const fs::path& folder) {
    std::error_code ec;
    int n = 0;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      n += it->is_regular_file() ? 1 : 0;
    return n;
  }

  TempDataFolder data;
  std::unique_ptr<EditorHarness> h_;
};

TEST_F(TopBar, TheFirstOpeningShowsInitSelectedWithoutApplyingIt) {
  EditorHarness& h = open();
  // A second instance's editor, made while this instance's INPUT is off its default.
  h.param("input").set_value(-3.0);
  processor::ProcessorParams params;
  params.input.set_value(-3.0);
  RecordingContext edit(params);
  HostWindow window(1304, 398, 0, 450);
  editor::FuskoEditor second(params, h.meters, edit);
  ASSERT_TRUE(second.open(window.window()));
  for (int i = 0; i < 3; ++i) second.frame_at(1.0 + i / 60.0);

  EXPECT_EQ(second.browser().selection(), std::optional<std::size_t>(0));
  EXPECT_EQ(second.browser().current_category(), "Init");
  const editor::WidgetSpot* category = second.view()->spots().find("category");
  const editor::WidgetSpot* preset = second.view()->spots().find("preset");
  ASSERT_NE(category, nullptr);
  ASSERT_NE(preset, nullptr);
  EXPECT_EQ(category->text, "Init");
  EXPECT_EQ(preset->text, "Init");
  EXPECT_TRUE(edit.edits.empty()) << "opening applies nothing";
  EXPECT_FLOAT_EQ(params.input.value(), -3.0f);
  second.close();
}

TEST_F(TopBar, WithOnlyTheFactoryPresetBothArrowsReapplyIt) {
  struct Case {
    const char* fact;
    const char* arrow;
  };
  const Case cases[] = {{"\u25b6 wraps from Init to Init", "next"}, {"\u25c0 wraps from Init to Init", "previous"}};
  EditorHarness& h = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    h.param("input").set_value(-3.0);
    h.param("mix").set_value(20.0);
    h.param("os").set_value(2.0);  // not a preset's to change
    h.edit.edits.clear();
    ASSERT_TRUE(click_spot(h, c.arrow));
    EXPECT_FLOAT_EQ(h.param("input").value(), static_cast<float>(h.param("input").definition().default_value));
    EXPECT_FLOAT_EQ(h.param("mix").value(), static_cast<float>(h.param("mix").definition().default_value));
    EXPECT_EQ(h.param("os").value(), 2.0f);
    EXPECT_EQ(count_gestures(h.edit.edits), 2) << "one gesture per changed parameter";
    EXPECT_EQ(browser().selection(), std::optional<std::size_t>(0));
  }
}

TEST_F(TopBar, SaveAndDeleteDoNothingWhileInitIsSelected) {
  EditorHarness& h = open();
  ASSERT_TRUE(click_spot(h, "save"));
  ASSERT_TRUE(click_spot(h, "delete"));
  ASSERT_TRUE(click_spot(h, "delete"));
  EXPECT_EQ(files_in(data.presets()), 0);
  EXPECT_EQ(text_of("delete"), "Delete") << "never armed";
  EXPECT_EQ(text_of("status"), "");
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST_F(TopBar, SaveAsOnInitProposesInitInUserRefusesAnEmptyNameThenSelectsTheSavedPreset) {
  EditorHarness& h = open();
  h.param("input").set_value(-7.5);
  ASSERT_TRUE(click_spot(h, "save-as"));
  EXPECT_EQ(text_of("name"), "Init");
  EXPECT_EQ(text_of("category-text"), "User");

  ASSERT_TRUE(click_spot(h, "name"));
  press_key(h, XK_a, ControlMask);
  press_key(h, XK_BackSpace);
  h.frame();
  EXPECT_EQ(text_of("name"), "");
  ASSERT_TRUE(click_spot(h, "ok"));
  EXPECT_EQ(text_of("status"), "the preset needs a name");
  EXPECT_TRUE(browser().save_dialog_open());
  EXPECT_NE(spot(h, "ok"), nullptr) << "the dialog stays open";
  EXPECT_EQ(files_in(data.presets()), 0);

  ASSERT_TRUE(click_spot(h, "name"));
  type_text(h, "warm/room ");  // cleaned on saving: selected as written
  ASSERT_TRUE(click_spot(h, "category-text"));
  press_key(h, XK_a, ControlMask);
  type_text(h, "rooms");
  ASSERT_TRUE(click_spot(h, "ok"));

  EXPECT_TRUE(fs::is_regular_file(data.presets() / "rooms" / "warm_room.json"));
  EXPECT_FALSE(browser().save_dialog_open());
  EXPECT_EQ(text_of("category"), "rooms");
  EXPECT_EQ(text_of("preset"), "warm_room");
  EXPECT_EQ(text_of("status"), "saved");
  ASSERT_NE(browser().selected(), nullptr);
  EXPECT_TRUE(browser().selected()->user);
  EXPECT_EQ(browser().selected()->preset.params.at("input"), nlohmann::json({{"f32", -7.5}}));
  EXPECT_TRUE(h.edit.edits.empty()) << "saving changes no parameter";
}

TEST_F(TopBar, CancelClosesTheDialogAndClearsTheStatus) {
  EditorHarness& h = open();
  ASSERT_TRUE(click_spot(h, "save-as"));
  ASSERT_TRUE(click_spot(h, "name"));
  press_key(h, XK_a, ControlMask);
  press_key(h, XK_BackSpace);
  ASSERT_TRUE(click_spot(h, "ok"));
  ASSERT_EQ(text_of("status"), "the preset needs a name");
  ASSERT_TRUE(click_spot(h, "cancel"));
  EXPECT_FALSE(browser().save_dialog_open());
  EXPECT_EQ(text_of("status"), "");
  EXPECT_NE(spot(h, "save-as"), nullptr);
}

TEST_F(TopBar, TheDialogsCategoryListOffersTheUserCategoriesWithoutInit) {
  data.write_preset("Drums", "kick", "");
  EditorHarness& h = open();
  ASSERT_TRUE(click_spot(h, "save-as"));
  ASSERT_TRUE(click_spot(h, "categories"));
  EXPECT_EQ(rows("categories-row:"), (std::vector<std::string>{"Drums", "User"}));
  ASSERT_TRUE(click_spot(h, "categories-row:Drums"));
  EXPECT_EQ(text_of("category-text"), "Drums");
}

TEST_F(TopBar, SaveWritesTheSelectedUserPresetAgain) {
  data.write_preset("Drums", "kick", "Tight and dry.", "input", -3.0);
  EditorHarness& h = open();
  choose_category("Drums");
  ASSERT_EQ(text_of("preset"), "kick");
  EXPECT_FLOAT_EQ(h.param("input").value(), -3.0f) << "choosing the category applied its first preset";
  h.param("input").set_value(2.0);
  ASSERT_TRUE(click_spot(h, "save"));
  EXPECT_EQ(text_of("status"), "saved");
  EXPECT_EQ(text_of("preset"), "kick");
  ASSERT_NE(browser().selected(), nullptr);
  EXPECT_EQ(browser().selected()->preset.params.at("input"), nlohmann::json({{"f32", 2.0}}));
  EXPECT_EQ(browser().selected()->preset.note, "") << "a saved preset has no note";
}

TEST_F(TopBar, SavingAPresetLyingDirectlyInTheFolderSelectsTheFileJustWritten) {
  data.write_preset("", "loose", "");
  EditorHarness& h = open();
  choose_category("User");
  ASSERT_EQ(text_of("preset"), "loose");
  ASSERT_TRUE(click_spot(h, "save"));
  // Saved into the User folder beside the loose file, which stays; both are
  // listed as "loose" in "User", and the new one is selected.
  EXPECT_TRUE(fs::exists(data.presets() / "loose.json"));
  ASSERT_NE(browser().selected(), nullptr);
  ASSERT_TRUE(browser().selected()->file.has_value());
  EXPECT_EQ(*browser().selected()->file, data.presets() / "User" / "loose.json");
  ASSERT_TRUE(click_spot(h, "preset"));
  EXPECT_EQ(rows("preset-row:"), (std::vector<std::string>{"loose  \u00b7", "loose  \u00b7"}));
}

TEST_F(TopBar, DeleteNeedsTwoClicksAndApplyingAnotherPresetDisarmsIt) {
  data.write_preset("Drums", "kick", "");
  data.write_preset("Drums", "snare", "");
  EditorHarness& h = open();
  choose_category("Drums");
  ASSERT_EQ(text_of("preset"), "kick");

  ASSERT_TRUE(click_spot(h, "delete"));
  EXPECT_EQ(text_of("delete"), "Really delete?");
  EXPECT_TRUE(fs::exists(data.presets() / "Drums" / "kick.json")) << "the first click only arms";
  ASSERT_TRUE(click_spot(h, "next"));
  EXPECT_EQ(text_of("preset"), "snare");
  EXPECT_EQ(text_of("delete"), "Delete") << "applying a preset disarms";

  ASSERT_TRUE(click_spot(h, "delete"));
  ASSERT_TRUE(click_spot(h, "delete"));
  EXPECT_FALSE(fs::exists(data.presets() / "Drums" / "snare.json"));
  EXPECT_TRUE(fs::exists(data.presets() / "Drums" / "kick.json"));
  EXPECT_EQ(text_of("status"), "deleted");
  EXPECT_EQ(text_of("preset"), "\u2014") << "nothing selected after a delete";
  EXPECT_EQ(text_of("category"), "Drums") << "the category stays";
  EXPECT_EQ(text_of("delete"), "Delete");
}

TEST_F(TopBar, TheCategoryListAlwaysOffersUser) {
  struct Case {
    const char* fact;
    std::vector<std::pair<std::string, std::string>> presets;  // category, name
    std::vector<std::string> categories;
  };
  const Case cases[] = {
      {"no user presets yet", {}, {"Init", "User"}},
      {"presets in another category only", {{"Drums", "kick"}}, {"Init", "Drums", "User"}},
      {"a User preset lists User once, in order", {{"User", "mine"}, {"Drums", "kick"}}, {"Init", "Drums", "User"}},
      {"categories differing in case only are one", {{"Keys", "a"}, {"keys", "b"}}, {"Init", "Keys", "User"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    std::error_code ec;
    fs::remove_all(data.presets(), ec);
    for (const auto& [category, name] : c.presets) data.write_preset(category, name, "");
    EditorHarness& h = open();
    ASSERT_TRUE(click_spot(h, "category"));
    EXPECT_EQ(rows("category-row:"), c.categories);
  }
}

TEST_F(TopBar, ACategoryWithoutPresetsClearsTheSelectionAndShowsADash) {
  EditorHarness& h = open();
  choose_category("User");
  EXPECT_EQ(text_of("category"), "User");
  EXPECT_EQ(text_of("preset"), "\u2014");
  EXPECT_FALSE(browser().selection().has_value());
  EXPECT_TRUE(h.edit.edits.empty()) << "nothing to apply";
  // With nothing selected the arrows start at the first entry.
  ASSERT_TRUE(click_spot(h, "next"));
  EXPECT_EQ(text_of("preset"), "Init");
  EXPECT_EQ(text_of("category"), "Init");
}

TEST_F(TopBar, ThePresetListShowsTheCurrentCategoryWithNotesAsTooltips) {
  data.write_preset("Drums", "kick", "Tight and dry.", "input", -3.0);
  data.write_preset("Drums", "snare", "", "input", -9.0);
  data.write_preset("Keys", "organ", "");
  EditorHarness& h = open();
  ASSERT_TRUE(click_spot(h, "preset"));
  EXPECT_EQ(rows("preset-row:"), (std::vector<std::string>{"Init"})) << "a factory preset by its bare name";
  const editor::WidgetSpot* init = spot(h, "preset-row:Init");
  ASSERT_NE(init, nullptr);
  h.pointer->move(static_cast<int>(init->centre().x), static_cast<int>(init->centre().y));
  h.frames(3);
  EXPECT_EQ(text_of("tooltip"), "Factory setting.");
  click_at(h, static_cast<float>(h.width) - 3.0f, 15.0f);  // the bar's empty end: closes the list

  choose_category("Drums");
  ASSERT_TRUE(click_spot(h, "preset"));
  EXPECT_EQ(rows("preset-row:"), (std::vector<std::string>{"kick  \u00b7", "snare  \u00b7"}));
  const editor::WidgetSpot* kick = spot(h, "preset-row:kick");
  ASSERT_NE(kick, nullptr);
  h.pointer->move(static_cast<int>(kick->centre().x), static_cast<int>(kick->centre().y));
  h.frames(3);
  EXPECT_EQ(text_of("tooltip"), "Tight and dry.");
  ASSERT_TRUE(click_spot(h, "preset-row:snare"));
  EXPECT_EQ(text_of("preset"), "snare");
  EXPECT_FLOAT_EQ(h.param("input").value(), -9.0f);

  // The arrows run over the whole list, across categories: Init, Drums, Keys.
  ASSERT_TRUE(click_spot(h, "next"));
  EXPECT_EQ(text_of("category"), "Keys");
  EXPECT_EQ(text_of("preset"), "organ");
  ASSERT_TRUE(click_spot(h, "next"));
  EXPECT_EQ(text_of("preset"), "Init");
  ASSERT_TRUE(click_spot(h, "previous"));
  EXPECT_EQ(text_of("preset"), "organ");
}

TEST_F(TopBar, TheBrowserOutlivesTheEditorAndItsWindow) {
  data.write_preset("Drums", "kick", "");
  EditorHarness& h = open();
  choose_category("Drums");
  ASSERT_TRUE(click_spot(h, "save-as"));
  ASSERT_TRUE(click_spot(h, "name"));
  type_text(h, "er");
  h.editor.close();

  // The instance makes a new editor object later; it finds the same browser.
  editor::FuskoEditor again(h.params, h.meters, h.edit);
  EXPECT_EQ(&again.browser(), &h.editor.browser());
  ASSERT_TRUE(again.open(h.host.window()));
  again.frame_at(10.0);
  const editor::WidgetSpot* name = again.view()->spots().find("name");
  ASSERT_NE(name, nullptr) << "the save dialog is still open";
  EXPECT_EQ(name->text, "kicker");
  const editor::WidgetSpot* category = again.view()->spots().find("category-text");
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(category->text, "Drums");
  const auto pixels = again.capture(10.1);
  write_png("editor_save_dialog.png", pixels, h.width, h.height);
  again.close();
}

}  // namespace
}  // namespace fusko::test
