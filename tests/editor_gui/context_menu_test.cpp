// The right-click menu through the X event path: oversampling and the
// external sidechain as gestures, the scale shown and requested, and the way
// to the about box.
#include <gtest/gtest.h>

#include <string>

#include "top_bar_fixture.hpp"

namespace fusko::test {
namespace {

// A bare spot of the panel, right of the controls' hit areas.
constexpr float menu_x = 300.0f, menu_y = 250.0f;

bool coral(Rgb c) { return c.r > 225 && c.g > 110 && c.g < 175 && c.b > 95 && c.b < 160; }
bool cream(Rgb c) { return c.r > 215 && c.g > 210 && c.b > 190 && c.r - c.b < 35; }

// Which of the two colours an entry's letters are drawn in, from the pixels
// of the last capture inside its spot.
enum class Ink { coral, cream, unclear };
Ink ink_of(EditorHarness& h, const editor::WidgetSpot& s) {
  int n_coral = 0, n_cream = 0;
  for (float y = s.min.y; y < s.max.y; y += 1.0f)
    for (float x = s.min.x; x < s.max.x; x += 1.0f) {
      const Rgb c = h.pixel(x, y);
      n_coral += coral(c);
      n_cream += cream(c);
    }
  // Anti-aliased edges blend with the ground; only the thin strokes' cores
  // (a handful of pixels at 80 %) are the ink itself.
  if (n_coral >= 3 && n_cream == 0) return Ink::coral;
  if (n_cream >= 3 && n_coral == 0) return Ink::cream;
  return Ink::unclear;
}

void open_menu(EditorHarness& h) { click_at(h, menu_x, menu_y, 3); }

TEST(EditorContextMenu, OversamplingEntriesSetOsAsOneGesture) {
  struct Case {
    const char* label;
    int index;
  };
  const Case cases[] = {{"4x", 2}, {"OFF", 0}, {"2x", 1}};
  EditorHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    h.edit.edits.clear();
    open_menu(h);
    ASSERT_NE(spot(h, "menu"), nullptr);
    ASSERT_TRUE(click_spot(h, std::string("menu:") + c.label));
    EXPECT_EQ(h.param("os").index(), c.index);
    ASSERT_EQ(count_gestures(h.edit.edits), 1);
    EXPECT_EQ(h.edit.edits[0].param, "os");
    EXPECT_DOUBLE_EQ(h.edit.edits[1].normalised, c.index / 2.0);
    EXPECT_EQ(spot(h, "menu"), nullptr) << "a choice closes the menu";
  }
}

TEST(EditorContextMenu, TheCurrentOversamplingIsShownSelected) {
  EditorHarness h;
  h.param("os").set_value(2.0);
  open_menu(h);
  h.capture();
  write_png("editor_menu.png", h.pixels, h.width, h.height);
  ASSERT_NE(spot(h, "menu:4x"), nullptr);
  EXPECT_EQ(ink_of(h, *spot(h, "menu:4x")), Ink::coral);
  EXPECT_EQ(ink_of(h, *spot(h, "menu:OFF")), Ink::cream);
  EXPECT_EQ(ink_of(h, *spot(h, "menu:2x")), Ink::cream);
}

TEST(EditorContextMenu, TheSidechainEntrySwitchesExt) {
  EditorHarness h;
  ASSERT_FALSE(h.param("ext").on());
  open_menu(h);
  ASSERT_NE(spot(h, "menu:sidechain"), nullptr);
  EXPECT_EQ(spot(h, "menu:sidechain")->text, "EXTERNAL SIDECHAIN: OFF");
  ASSERT_TRUE(click_spot(h, "menu:sidechain"));
  EXPECT_TRUE(h.param("ext").on());
  ASSERT_EQ(count_gestures(h.edit.edits), 1);
  EXPECT_DOUBLE_EQ(h.edit.edits[1].normalised, 1.0);

  h.edit.edits.clear();
  open_menu(h);
  ASSERT_NE(spot(h, "menu:sidechain"), nullptr);
  EXPECT_EQ(spot(h, "menu:sidechain")->text, "EXTERNAL SIDECHAIN: ON");
  ASSERT_TRUE(click_spot(h, "menu:sidechain"));
  EXPECT_FALSE(h.param("ext").on());
  ASSERT_EQ(count_gestures(h.edit.edits), 1);
  EXPECT_DOUBLE_EQ(h.edit.edits[1].normalised, 0.0);
}

TEST(EditorContextMenu, AClickOutsideClosesItWithoutAChange) {
  EditorHarness h;
  open_menu(h);
  ASSERT_NE(spot(h, "menu"), nullptr);
  EXPECT_TRUE(h.editor.view()->panel().state().context_menu_at.has_value());
  // On the power switch, far from the menu: the click only closes the menu.
  click_at(h, h.px(editor::power_x), h.py(editor::power_y + 5.0f));
  EXPECT_EQ(spot(h, "menu"), nullptr);
  EXPECT_FALSE(h.editor.view()->panel().state().context_menu_at.has_value());
  EXPECT_TRUE(h.param("power").on());
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST(EditorContextMenu, TheScaleEntryNearestTheWindowWidthIsShownSelected) {
  struct Case {
    const char* fact;
    int width, height;
    const char* selected;
  };
  const Case cases[] = {
      {"the default size is 100 %", 1304, 398, "menu:100 %"},
      {"1174 points wide is still 100 %", 1174, 398, "menu:100 %"},
      {"1173 points wide is 80 %", 1173, 398, "menu:80 %"},
      {"the 80 % size itself", 1043, 324, "menu:80 %"},
      {"1467 points, half-way to 125 %, is still 100 %", 1467, 398, "menu:100 %"},
      {"the 125 % size", 1630, 498, "menu:125 %"},
      {"the 150 % size", 1956, 597, "menu:150 %"},
      {"2283 points, past half-way to 200 %, is 200 %", 2283, 700, "menu:200 %"},
      {"the 200 % size", 2608, 796, "menu:200 %"},
  };
  const char* const entries[] = {"menu:80 %", "menu:100 %", "menu:125 %", "menu:150 %", "menu:200 %"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EditorHarness h(c.width, c.height);  // as the host sized the window
    open_menu(h);
    h.capture();
    for (const char* e : entries) {
      SCOPED_TRACE(e);
      const editor::WidgetSpot* entry = spot(h, e);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(ink_of(h, *entry), std::string(e) == c.selected ? Ink::coral : Ink::cream);
    }
    if (c.width == 2608) write_png("editor_200_menu.png", h.pixels, h.width, h.height);
    EXPECT_TRUE(h.edit.edits.empty());
  }
}

// On a screen at 200 % the window is twice as many pixels; the entry is
// still the one of its size in points.
TEST(EditorContextMenu, OnAScaledScreenTheEntryFollowsTheSizeInPoints) {
  EditorHarness h(1043, 324, 2.0);
  ASSERT_EQ(h.width, 2086);
  open_menu(h);
  h.capture();
  const editor::WidgetSpot* eighty = spot(h, "menu:80 %");
  const editor::WidgetSpot* hundred = spot(h, "menu:100 %");
  ASSERT_NE(eighty, nullptr);
  ASSERT_NE(hundred, nullptr);
  EXPECT_EQ(ink_of(h, *eighty), Ink::coral);
  EXPECT_EQ(ink_of(h, *hundred), Ink::cream);
  // Choosing 150 % asks for its size in this screen's pixels and keeps it in points.
  ASSERT_TRUE(click_spot(h, "menu:150 %"));
  ASSERT_EQ(h.edit.resize_requests.size(), 1u);
  EXPECT_EQ(h.edit.resize_requests[0], (framework::WindowSize{3912, 1194}));
  EXPECT_EQ(h.params.editor_size().width, 1956u);
  EXPECT_EQ(h.params.editor_size().height, 597u);
  EXPECT_EQ(h.params.editor_size().scale, 150u);
}

TEST(EditorContextMenu, AScaleEntryAsksTheHostForItsSizeAndSavesIt) {
  struct Case {
    const char* entry;
    std::uint32_t width, height, percent;
  };
  const Case cases[] = {{"menu:80 %", 1043, 324, 80},
                        {"menu:100 %", 1304, 398, 100},
                        {"menu:125 %", 1630, 498, 125},
                        {"menu:150 %", 1956, 597, 150},
                        {"menu:200 %", 2608, 796, 200}};
  EditorHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    h.edit.resize_requests.clear();
    open_menu(h);
    ASSERT_TRUE(click_spot(h, c.entry));
    ASSERT_EQ(h.edit.resize_requests.size(), 1u);
    EXPECT_EQ(h.edit.resize_requests[0], (framework::WindowSize{c.width, c.height}));
    EXPECT_EQ(h.params.editor_size().width, c.width) << "saved even though this host refuses";
    EXPECT_EQ(h.params.editor_size().height, c.height);
    EXPECT_EQ(h.params.editor_size().scale, c.percent) << "the entry itself is kept with the size";
  }
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST(EditorContextMenu, AboutOpensTheAboutBox) {
  EditorHarness h;
  open_menu(h);
  ASSERT_TRUE(click_spot(h, "menu:ABOUT"));
  EXPECT_EQ(spot(h, "menu"), nullptr);
  EXPECT_NE(spot(h, "about"), nullptr);
  EXPECT_TRUE(h.editor.view()->panel().state().about_open);
}

}  // namespace
}  // namespace fusko::test
