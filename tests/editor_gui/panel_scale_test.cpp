// The editor on scaled screens and at the large scale entries: the panel,
// its controls and its text where the layout puts them, drawn from the
// artwork of the right scale, as sharp as at 100 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <vector>

#include "editor/assets/assets.hpp"
#include "editor/panel/panel_layout.hpp"
#include "editor_fixture.hpp"

namespace fusko::test {
namespace {

using editor::knob_spots;

constexpr float pi = 3.14159265f;

struct Screen {
  const char* fact;
  int width, height;  // points
  double screen_scale;
  float zoom;  // pixels per point of the 100 % layout
};
const Screen scaled_screens[] = {
    {"the 150 % entry", 1956, 597, 1.0, 1.5f},
    {"a screen at 150 %", 1304, 398, 1.5, 1.5f},
    {"the 200 % entry", 2608, 796, 1.0, 2.0f},
    {"a screen at 200 %", 1304, 398, 2.0, 2.0f},
};

TEST(EditorScale, TheStoredArtworkHasEveryScaleAtItsSize) {
  const auto art = editor::assets::panel_artwork();
  ASSERT_EQ(art.size(), 3u);
  const int percents[] = {100, 150, 200};
  for (std::size_t i = 0; i < art.size(); ++i) {
    SCOPED_TRACE(percents[i]);
    EXPECT_EQ(art[i].percent, percents[i]);
    const auto b = editor::assets::decode(art[i]);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->width, 1304 * percents[i] / 100);
    EXPECT_EQ(b->height, 368 * percents[i] / 100);
    ASSERT_EQ(b->rgba.size(), static_cast<std::size_t>(b->width) * static_cast<std::size_t>(b->height) * 4);
    bool opaque = true;
    for (std::size_t p = 3; p < b->rgba.size(); p += 4) opaque &= b->rgba[p] == 255;
    EXPECT_TRUE(opaque);
    // Stored compressed: far below the decoded size.
    EXPECT_LT(art[i].png.size() * 5, b->rgba.size());
  }
}

TEST(EditorScale, TheSmallestBitmapAtLeastAsLargeAsThePanelIsUsed) {
  struct Case {
    const char* fact;
    int width, height;
    double screen_scale;
    int percent;
  };
  const Case cases[] = {
      {"80 % draws from the 100 % bitmap", 1043, 324, 1.0, 100},
      {"100 %", 1304, 398, 1.0, 100},
      {"125 % draws from the 150 % bitmap", 1630, 498, 1.0, 150},
      {"150 %", 1956, 597, 1.0, 150},
      {"200 %", 2608, 796, 1.0, 200},
      {"80 % on a screen at 200 % is 2086 pixels wide", 1043, 324, 2.0, 200},
      {"beyond 200 % the largest there is", 1304, 398, 2.5, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EditorHarness h(c.width, c.height, c.screen_scale);
    EXPECT_EQ(h.editor.view()->assets().bitmap_percent(), c.percent);
  }
}

TEST(EditorScale, ScaledWindowsHaveTheirSizesAndTheTopBarGrowsWithThePanel) {
  for (const Screen& c : scaled_screens) {
    SCOPED_TRACE(c.fact);
    EditorHarness h(c.width, c.height, c.screen_scale);
    h.meters.gain_reduction_db.store(-9.0f);
    h.meters.lamp_current_ma.store(6.0f);
    h.capture();
    if (c.screen_scale == 1.5) write_png("editor_150.png", h.pixels, h.width, h.height);
    EXPECT_EQ(h.width, static_cast<int>(std::lround(1304 * c.zoom)));
    EXPECT_EQ(h.height, static_cast<int>(std::lround(398 * c.zoom)));
    EXPECT_FLOAT_EQ(h.bar_height(), 30.0f * c.zoom);
    // The panel fills the rest exactly: one 100 % bitmap pixel per zoom pixels.
    EXPECT_NEAR(h.scale(), c.zoom * 1304.0f / editor::panel_units_wide, 1e-3f);
    const Rgb ground{editor::colour::top_bar_ground.r, editor::colour::top_bar_ground.g,
                     editor::colour::top_bar_ground.b};
    const Rgb bar = h.pixel(static_cast<float>(h.width) - 3.0f, h.bar_height() - 2.0f);
    EXPECT_EQ(bar.r, ground.r) << "the bar's ground reaches down to its scaled height";
    EXPECT_NE(h.pixel(static_cast<float>(h.width) - 3.0f, h.bar_height() + 2.0f).r, ground.r);
  }
}

TEST(EditorScale, KnobPointersAndTheMeterBarSitWhereTheLayoutPutsThem) {
  for (const Screen& c : scaled_screens) {
    SCOPED_TRACE(c.fact);
    EditorHarness h(c.width, c.height, c.screen_scale);
    for (const double value : {0.0, 0.5, 1.0}) {
      SCOPED_TRACE(value);
      for (const auto& k : knob_spots) h.param(k.param_id.data()).set_value(h.param(k.param_id.data()).from_normalised(value));
      h.meters.gain_reduction_db.store(-12.0f);
      h.capture();
      const float theta = static_cast<float>(value * 270.0 - 135.0) * pi / 180.0f;
      for (const auto& k : knob_spots) {
        SCOPED_TRACE(std::string(k.param_id));
        const Rgb on = h.pixel(h.px(k.x + 0.5f * k.r * std::sin(theta)), h.py(k.y - 0.5f * k.r * std::cos(theta)));
        const Rgb off = h.pixel(h.px(k.x - 0.5f * k.r * std::sin(theta)), h.py(k.y + 0.5f * k.r * std::cos(theta)));
        EXPECT_TRUE(dark(on));
        EXPECT_TRUE(bright(off));
      }
      // 12 dB: the left end at 55 % of the 122 units; one unit either side.
      const float left = 213.0f - 0.55f * 122.0f;
      EXPECT_TRUE(reddish(h.pixel(h.px(left + 1.0f), h.py(11.8f))));
      EXPECT_TRUE(dark(h.pixel(h.px(left - 1.0f), h.py(11.8f))));
    }
  }
}

// The two ways to 150 % (the menu's entry, the host's screen) are one frame.
TEST(EditorScale, TheScaleEntryAndTheScreenScaleDrawTheSameFrame) {
  EditorHarness entry(1956, 597, 1.0);
  EditorHarness screen(1304, 398, 1.5);
  entry.meters.gain_reduction_db.store(-9.0f);
  screen.meters.gain_reduction_db.store(-9.0f);
  entry.capture();
  screen.capture();
  ASSERT_EQ(entry.pixels.size(), screen.pixels.size());
  EXPECT_TRUE(entry.pixels == screen.pixels);
}

// Rows and columns (in pixels) of the inside of a panel-unit box where pred holds.
struct Extent {
  int rows = 0, columns = 0;
};
Extent ink_extent(const EditorHarness& h, float ux0, float uy0, float ux1, float uy1,
                  const std::function<bool(Rgb)>& pred) {
  int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
  for (int y = static_cast<int>(h.py(uy0)); y < static_cast<int>(h.py(uy1)); ++y)
    for (int x = static_cast<int>(h.px(ux0)); x < static_cast<int>(h.px(ux1)); ++x)
      if (pred(h.pixel(static_cast<float>(x), static_cast<float>(y)))) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
  if (bottom < 0) return {};
  return {bottom - top + 1, right - left + 1};
}

// The opto cell's name, drawn in cream on the dark name window.
bool label_ink(Rgb c) { return c.r > 150 && c.g > 140 && c.b > 120; }

TEST(EditorScale, TextIsDrawnAtTheScaledSize) {
  EditorHarness base;
  base.capture();
  const Extent at100 = ink_extent(base, 54.0f, 16.3f, 70.0f, 20.3f, label_ink);
  ASSERT_GE(at100.rows, 7) << "the capitals of VTL5C3, 3 units high";
  ASSERT_GE(at100.columns, 30);
  for (const Screen& c : scaled_screens) {
    SCOPED_TRACE(c.fact);
    EditorHarness h(c.width, c.height, c.screen_scale);
    h.capture();
    const Extent e = ink_extent(h, 54.0f, 16.3f, 70.0f, 20.3f, label_ink);
    // Each glyph's outline lands on whole pixels at each size: 2 pixels either way.
    EXPECT_NEAR(e.rows, at100.rows * c.zoom, 2.0f);
    EXPECT_NEAR(e.columns, at100.columns * c.zoom, 2.0f);
    std::printf("%s: label %d x %d pixels (100 %%: %d x %d)\n", c.fact, e.columns, e.rows, at100.columns, at100.rows);
  }
}

// Edge contrast of the printed INPUT caption: the mean of the largest green
// steps between neighbouring pixels along its rows, four per row (a row
// crosses the letters' edges the same number of times at every scale).
double edge_contrast(const std::vector<int>& green, int w, int h) {
  std::vector<int> steps;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x + 1 < w; ++x)
      steps.push_back(std::abs(green[static_cast<std::size_t>(y * w + x + 1)] - green[static_cast<std::size_t>(y * w + x)]));
  std::sort(steps.rbegin(), steps.rend());
  const std::size_t n = std::min(steps.size(), static_cast<std::size_t>(4 * h));
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += steps[i];
  return sum / static_cast<double>(n);
}

struct Crop {
  std::vector<int> green;
  int w = 0, h = 0;
};
Crop caption_crop(const EditorHarness& h) {
  Crop c;
  const int x0 = static_cast<int>(h.px(13.0f)), x1 = static_cast<int>(h.px(27.0f));
  const int y0 = static_cast<int>(h.py(52.6f)), y1 = static_cast<int>(h.py(56.4f));
  c.w = x1 - x0;
  c.h = y1 - y0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) c.green.push_back(h.pixel(static_cast<float>(x), static_cast<float>(y)).g);
  return c;
}

// What a blurred upscale would show: the 100 % crop enlarged by bilinear filtering.
Crop upscaled(const Crop& c, float zoom) {
  Crop out;
  out.w = static_cast<int>(static_cast<float>(c.w) * zoom);
  out.h = static_cast<int>(static_cast<float>(c.h) * zoom);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const float sx = std::clamp((static_cast<float>(x) + 0.5f) / zoom - 0.5f, 0.0f, static_cast<float>(c.w - 1));
      const float sy = std::clamp((static_cast<float>(y) + 0.5f) / zoom - 0.5f, 0.0f, static_cast<float>(c.h - 1));
      const int ix = std::min(static_cast<int>(sx), c.w - 2), iy = std::min(static_cast<int>(sy), c.h - 2);
      const float fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
      auto at = [&](int xx, int yy) { return static_cast<float>(c.green[static_cast<std::size_t>(yy * c.w + xx)]); };
      const float top = at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx;
      const float bottom = at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx;
      out.green.push_back(static_cast<int>(std::lround(top * (1 - fy) + bottom * fy)));
    }
  return out;
}

TEST(EditorScale, PrintedCaptionsAreAsSharpAsAt100Percent) {
  EditorHarness base;
  base.capture();
  const Crop c100 = caption_crop(base);
  const double sharp100 = edge_contrast(c100.green, c100.w, c100.h);
  ASSERT_GT(sharp100, 60.0) << "the caption is there, cream on the dark ground";
  for (const Screen& c : scaled_screens) {
    SCOPED_TRACE(c.fact);
    EditorHarness h(c.width, c.height, c.screen_scale);
    h.capture();
    const Crop crop = caption_crop(h);
    const double sharp = edge_contrast(crop.green, crop.w, crop.h);
    const Crop blurred = upscaled(c100, c.zoom);
    const double soft = edge_contrast(blurred.green, blurred.w, blurred.h);
    // Drawn at this size, an edge crosses in as many pixels as at 100 %: 15 %
    // covers where the antialiased edge falls within a pixel. An upscale
    // spreads the same step over zoom pixels and stays well below.
    EXPECT_GT(sharp, 0.85 * sharp100) << "sharp " << sharp << ", at 100 % " << sharp100;
    EXPECT_LT(soft, 0.80 * sharp100) << "an upscaled bitmap would be " << soft;
    std::printf("%s: edge contrast %.1f (100 %%: %.1f, upscaled: %.1f)\n", c.fact, sharp, sharp100, soft);
  }
}

}  // namespace
}  // namespace fusko::test
