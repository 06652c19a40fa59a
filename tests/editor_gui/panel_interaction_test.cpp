// Pointer and key events sent through the X server to the editor's window,
// handled by its real event path, and the gestures they produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "editor/panel/panel_layout.hpp"
#include "editor_fixture.hpp"

namespace fusko::test {
namespace {

using editor::knob_spots;
using editor::selector_spots;

// Presses at the point, moves up by total points in steps, releases.
void drag(EditorHarness& h, float x, float y, float up, unsigned state = 0) {
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  h.pointer->move(ix, iy, state);
  h.frame();
  h.pointer->press(1, ix, iy, state);
  h.frame();
  const int steps = 10;
  for (int i = 1; i <= steps; ++i) {
    h.pointer->move(ix, iy - static_cast<int>(std::lround(up * static_cast<float>(i) / steps)), state);
    h.frame();
  }
  h.pointer->release(1, ix, iy - static_cast<int>(std::lround(up)), state);
  h.frame();
}

void click(EditorHarness& h, float x, float y, int button = 1) {
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  h.pointer->move(ix, iy);
  h.frame();
  h.pointer->press(button, ix, iy);
  h.frame();
  h.pointer->release(button, ix, iy);
  h.frame();
}

TEST(EditorInteraction, KnobDragsMoveTheValue) {
  struct Case {
    const char* fact;
    double start;
    float up;  // points
    bool shift;
    double expected;
  };
  const Case cases[] = {
      {"100 points up add 0.5", 0.25, 100.0f, false, 0.75},
      {"100 points down take 0.5", 0.75, -100.0f, false, 0.25},
      {"with Shift 100 points up add 0.05", 0.25, 100.0f, true, 0.30},
      {"past the top end the value stays at 1", 0.8, 100.0f, false, 1.0},
      {"past the bottom end the value stays at 0", 0.2, -100.0f, false, 0.0},
  };
  EditorHarness h;
  for (const auto& k : knob_spots) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.param_id) + ": " + c.fact);
      framework::Param& p = h.param(k.param_id.data());
      p.set_value(p.from_normalised(c.start));
      h.edit.edits.clear();
      h.frames(30);  // so that this press is no double-click with the last drag's
      drag(h, h.px(k.x), h.py(k.y), c.up, c.shift ? ShiftMask : 0);
      // The parameter stores its plain value as f32: the start value, and so
      // the end value, is off by up to about 1e-7 of the range.
      EXPECT_NEAR(h.edit.edits.size() > 1 ? h.edit.edits[h.edit.edits.size() - 2].normalised : -1.0, c.expected, 1e-6);
      EXPECT_NEAR(p.normalised(), c.expected, 1e-6);
      EXPECT_EQ(count_gestures(h.edit.edits), 1);
    }
  }
}

// A knob's travel is counted in points: on a screen at 200 % a drag of 200
// pixels is 100 points; at the 200 % entry, where a point is a pixel, it is 200.
TEST(EditorInteraction, KnobTravelIsCountedInPointsOnAScaledScreen) {
  struct Case {
    const char* fact;
    int width, height;
    double screen_scale;
    double expected;
  };
  const Case cases[] = {
      {"a screen at 200 %: 200 pixels are 100 points", 1304, 398, 2.0, 0.75},
      {"the 200 % entry: 200 pixels are 200 points", 2608, 796, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EditorHarness h(c.width, c.height, c.screen_scale);
    framework::Param& p = h.param("thresh");
    p.set_value(p.from_normalised(0.25));
    drag(h, h.px(knob_spots[2].x), h.py(knob_spots[2].y), 200.0f);
    EXPECT_NEAR(p.normalised(), c.expected, 1e-6);  // f32 storage, as above
    EXPECT_EQ(count_gestures(h.edit.edits), 1);
  }
}

TEST(EditorInteraction, AClickWithoutMovementChangesNothing) {
  EditorHarness h;
  click(h, h.px(knob_spots[0].x), h.py(knob_spots[0].y));
  h.frames(30);  // past the double-click time
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST(EditorInteraction, DoubleClickReturnsTheDefaultAsOneGesture) {
  EditorHarness h;
  for (const auto& k : knob_spots) {
    SCOPED_TRACE(std::string(k.param_id));
    framework::Param& p = h.param(k.param_id.data());
    p.set_value(p.from_normalised(0.97));
    h.edit.edits.clear();
    click(h, h.px(k.x), h.py(k.y));
    click(h, h.px(k.x), h.py(k.y));
    h.frames(30);  // the next click is a new one
    ASSERT_EQ(count_gestures(h.edit.edits), 1);
    ASSERT_EQ(h.edit.edits.size(), 3u);
    const double want = (p.definition().default_value - p.definition().min) / (p.definition().max - p.definition().min);
    EXPECT_DOUBLE_EQ(h.edit.edits[1].normalised, want);
    EXPECT_NEAR(p.value(), p.definition().default_value, 1e-6 * (p.definition().max - p.definition().min));
  }
}

TEST(EditorInteraction, SelectorArrowsWrapBothWays) {
  EditorHarness h;
  for (const auto& sel : selector_spots) {
    SCOPED_TRACE(std::string(sel.param_id));
    framework::Param& p = h.param(sel.param_id.data());
    p.set_value(0);
    h.edit.edits.clear();
    click(h, h.px(sel.previous.x + sel.previous.w / 2), h.py(sel.previous.y + sel.previous.h / 2));
    EXPECT_EQ(p.index(), sel.count - 1) << "previous on the first wraps to the last";
    h.frames(30);
    click(h, h.px(sel.next.x + sel.next.w / 2), h.py(sel.next.y + sel.next.h / 2));
    EXPECT_EQ(p.index(), 0) << "next on the last wraps to the first";
    h.frames(30);
    click(h, h.px(sel.next.x + sel.next.w / 2), h.py(sel.next.y + sel.next.h / 2));
    EXPECT_EQ(p.index(), 1);
    h.frames(30);
    EXPECT_EQ(count_gestures(h.edit.edits), 3);
    ASSERT_EQ(h.edit.edits.size(), 9u);
    EXPECT_DOUBLE_EQ(h.edit.edits[1].normalised, 1.0);
    EXPECT_DOUBLE_EQ(h.edit.edits[4].normalised, 0.0);
    EXPECT_DOUBLE_EQ(h.edit.edits[7].normalised, 1.0 / (sel.count - 1));
  }
}

// Top of a selector's list: below the label's hit area (the label text, 3
// units high, centred 1.1 above the label centre, plus 1 unit), lifted so
// that the list (margins, a 2.6-unit title, rows of 2.8 + 0.3) ends inside
// the window.
float list_top(const EditorHarness& h, const editor::SelectorSpot& sel) {
  const float s = h.scale();
  const float below_label = h.py(sel.label_y - 1.1f) + 1.5f * s + s;
  const float height = 2.0f * std::round(1.4f * s) + 2.6f * s + static_cast<float>(sel.count) * 3.1f * s;
  return std::min(below_label, static_cast<float>(h.height) - height);
}

// The list's frame is the popup ground, starting 20 units left of the label centre.
bool list_shown(EditorHarness& h, const editor::SelectorSpot& sel) {
  h.capture();
  const Rgb p = h.pixel(h.px(sel.label_x - 16.0f), list_top(h, sel) + 1.2f * h.scale());
  return p.r == 56 && p.g == 56 && p.b == 59;
}

TEST(EditorInteraction, AClickOutsideAnOpenListClosesItUnchanged) {
  EditorHarness h;
  const auto& feed = selector_spots[2];
  framework::Param& p = h.param("feed");
  const int before = p.index();
  EXPECT_FALSE(list_shown(h, feed));
  click(h, h.px(feed.label_x), h.py(feed.label_y - 1.1f));
  EXPECT_TRUE(list_shown(h, feed));
  h.frames(30);
  click(h, h.px(120.0f), h.py(60.0f));  // bare panel
  EXPECT_FALSE(list_shown(h, feed));
  EXPECT_EQ(p.index(), before);
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST(EditorInteraction, ClickingTheLabelOfAnOpenListClosesIt) {
  EditorHarness h;
  const auto& cell = selector_spots[0];
  click(h, h.px(cell.label_x), h.py(cell.label_y - 1.1f));
  EXPECT_TRUE(list_shown(h, cell));
  h.frames(30);
  click(h, h.px(cell.label_x), h.py(cell.label_y - 1.1f));
  EXPECT_FALSE(list_shown(h, cell));
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST(EditorInteraction, ChoosingARowOfTheListSetsThatVariant) {
  EditorHarness h;
  const auto& feed = selector_spots[2];
  framework::Param& p = h.param("feed");
  click(h, h.px(feed.label_x), h.py(feed.label_y - 1.1f));
  ASSERT_TRUE(list_shown(h, feed));
  write_png("editor_feed_list.png", h.pixels, h.width, h.height);
  h.frames(30);
  // Below the margin and the title the rows are 2.8 units high with 0.3 between them.
  const float s = h.scale();
  // The last row: below the window's edge unless the list is lifted to fit.
  const float last = list_top(h, feed) + std::round(1.4f * s) + 2.6f * s + 0.3f * s + 6.0f * 3.1f * s + 1.4f * s;
  ASSERT_LT(last, static_cast<float>(h.height));
  click(h, h.px(feed.label_x), last);
  EXPECT_EQ(p.index(), 6);
  EXPECT_FALSE(list_shown(h, feed));
  EXPECT_EQ(count_gestures(h.edit.edits), 1);
}

TEST(EditorInteraction, PowerSwitchToggles) {
  EditorHarness h;
  framework::Param& power = h.param("power");
  ASSERT_TRUE(power.on());
  click(h, h.px(editor::power_x), h.py(editor::power_y + 5.0f));
  EXPECT_FALSE(power.on());
  h.frames(30);
  click(h, h.px(editor::power_x), h.py(editor::power_y - 5.0f));
  EXPECT_TRUE(power.on());
  EXPECT_EQ(count_gestures(h.edit.edits), 2);
}

TEST(EditorInteraction, RightClickAsksForTheMenuAtThePointerAndTheLogoForTheAboutBox) {
  EditorHarness h;
  click(h, 300.0f, 250.0f, 3);
  ASSERT_TRUE(h.editor.view()->panel().state().context_menu_at.has_value());
  EXPECT_FLOAT_EQ(h.editor.view()->panel().state().context_menu_at->x, 300.0f);
  EXPECT_FLOAT_EQ(h.editor.view()->panel().state().context_menu_at->y, 250.0f);
  EXPECT_FALSE(h.editor.view()->panel().state().about_open);
  click(h, 5.0f, 390.0f);  // outside the open menu: only closes it
  h.frames(30);
  click(h, h.px(editor::logo_x + 3.0f), h.py(editor::logo_y + 3.0f));
  EXPECT_TRUE(h.editor.view()->panel().state().about_open);
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST(EditorInteraction, HoveringAKnobShowsItsValueTag) {
  EditorHarness h;
  const auto& input = knob_spots[0];
  h.capture();
  const Rgb before = h.pixel(h.px(input.x), h.py(input.y + input.r + 4.6f));
  h.pointer->move(static_cast<int>(h.px(input.x)), static_cast<int>(h.py(input.y)));
  h.capture();
  write_png("editor_hover.png", h.pixels, h.width, h.height);
  const Rgb tag = h.pixel(h.px(input.x) - 2.0f * h.scale(), h.py(input.y + input.r + 4.6f - 1.4f));
  EXPECT_FALSE(before.r > 240 && before.g > 240) << "no tag before hovering";
  // Tag ground (234, 234, 232) premultiplied at alpha 235 over the dark panel.
  EXPECT_GT(tag.r, 220);
  EXPECT_GT(tag.g, 220);
}

}  // namespace
}  // namespace fusko::test
