#pragma once
// The editor with its preset folder in a temporary data folder of the test's
// own (XDG_DATA_HOME, APPDATA unset), and clicks and typing aimed at the
// controls of the top bar, the menu and the about box by name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "editor/panel/widget_spots.hpp"
#include "editor_fixture.hpp"

namespace fusko::test {

class TempDataFolder {
public:
  TempDataFolder();
  ~TempDataFolder();
  TempDataFolder(const TempDataFolder&) = delete;
  TempDataFolder& operator=(const TempDataFolder&) = delete;

  const std::filesystem::path& root() const noexcept { return root_; }
  // Where the editor looks for presets with this data folder.
  std::filesystem::path presets() const { return root_ / "ZELK" / "FUSKO" / "presets"; }
  // A preset file written as the plug-in writes them, with a note of its own.
  void write_preset(const std::string& category, const std::string& name, const std::string& note,
                    const char* param = nullptr, double plain = 0.0) const;

private:
  std::filesystem::path root_;
  std::optional<std::string> saved_xdg_, saved_appdata_;
};

// Spots of the last drawn frame.
const editor::WidgetSpot* spot(EditorHarness& h, const std::string& name);
// Moves there, presses, releases (a frame each), then lets the double-click
// time pass so that the next click is a click of its own.
void click_at(EditorHarness& h, float x, float y, int button = 1);
// False (and a test failure) when the last frame showed no such control.
bool click_spot(EditorHarness& h, const std::string& name);
// Key presses through the X server: keysyms, one frame per press and release.
void press_key(EditorHarness& h, unsigned long keysym, unsigned state = 0);
void type_text(EditorHarness& h, const std::string& ascii_lower);

}  // namespace fusko::test
