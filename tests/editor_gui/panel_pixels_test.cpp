// What a person sees: frames rendered by the editor under a headless X server
// with software OpenGL, read back and checked pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor/assets/assets.hpp"
#include "editor/panel/panel_layout.hpp"
#include "editor_fixture.hpp"

namespace fusko::test {
namespace {

using editor::knob_spots;

constexpr float pi = 3.14159265f;

bool same(Rgb a, Rgb b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
std::string str(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

TEST(EditorPixels, KnobPointersPointWhereTheValueSays) {
  struct Case {
    const char* fact;
    double value;
  };
  const Case cases[] = {
      {"0 points down-left (-135 degrees)", 0.0},
      {"0.5 points straight up", 0.5},
      {"1 points down-right (+135 degrees)", 1.0},
  };
  EditorHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    for (const auto& k : knob_spots) h.param(k.param_id.data()).set_value(h.param(k.param_id.data()).from_normalised(c.value));
    h.capture();
    const float theta = static_cast<float>(c.value * 270.0 - 135.0) * pi / 180.0f;
    for (const auto& k : knob_spots) {
      SCOPED_TRACE(std::string(k.param_id));
      // Half-way along the pointer it is ink; the same distance the other way is the white cap.
      const float mx = k.x + 0.5f * k.r * std::sin(theta), my = k.y - 0.5f * k.r * std::cos(theta);
      const float ox = k.x - 0.5f * k.r * std::sin(theta), oy = k.y + 0.5f * k.r * std::cos(theta);
      const Rgb on = h.pixel(h.px(mx), h.py(my));
      const Rgb off = h.pixel(h.px(ox), h.py(oy));
      EXPECT_TRUE(dark(on)) << "pointer pixel " << str(on);
      EXPECT_TRUE(bright(off)) << "opposite pixel " << str(off);
    }
  }
}

// The bar on its centre line, one unit inside and outside its left end.
TEST(EditorPixels, GainReductionBarLength) {
  struct Case {
    const char* fact;
    float db;
    float left;  // expected left end in panel units
  };
  const Case cases[] = {
      {"12 dB puts the left end at 55 % of 122 units", -12.0f, 213.0f - 0.55f * 122.0f},
      {"6 dB is half of that", -6.0f, 213.0f - 0.275f * 122.0f},
      {"30 dB lies on the compressed upper part of the scale", -30.0f, 213.0f - (0.55f + 0.45f * 18.0f / 28.0f) * 122.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EditorHarness h;
    h.meters.gain_reduction_db.store(c.db);
    h.capture();
    const float y = h.py(11.8f);  // the coral core, above the pale shine line
    EXPECT_TRUE(reddish(h.pixel(h.px(c.left + 1.0f), y))) << str(h.pixel(h.px(c.left + 1.0f), y));
    EXPECT_TRUE(dark(h.pixel(h.px(c.left - 1.0f), y))) << str(h.pixel(h.px(c.left - 1.0f), y));
    EXPECT_TRUE(reddish(h.pixel(h.px(211.0f), y)));
  }
}

TEST(EditorPixels, GainReductionBarIsFullAt40dBAndBeyond) {
  EditorHarness h;
  h.meters.gain_reduction_db.store(-40.0f);
  h.capture();
  const auto at40 = h.pixels;
  EXPECT_TRUE(reddish(h.pixel(h.px(91.6f), h.py(11.8f))));
  EditorHarness deeper;
  deeper.meters.gain_reduction_db.store(-55.0f);
  deeper.capture();
  // Same length: only the rows of the bar are compared (the meters draw nothing else).
  for (float ux = 88.0f; ux < 213.5f; ux += 0.5f)
    ASSERT_TRUE(same(h.pixel(h.px(ux), h.py(12.2f)), deeper.pixel(deeper.px(ux), deeper.py(12.2f)), 0)) << ux;
}

TEST(EditorPixels, GainReductionBelowAHundredthOfADecibelDrawsNothing) {
  EditorHarness h;
  h.capture();
  const auto none = h.pixels;
  h.meters.gain_reduction_db.store(-0.008f);  // 0.045 units long, below the 0.05 that is drawn
  h.capture();
  EXPECT_EQ(h.pixels, none);
  h.meters.gain_reduction_db.store(-0.02f);   // 0.061 units: drawn
  h.capture();
  EXPECT_NE(h.pixels, none);
}

TEST(EditorPixels, BarFallsBackOverFramesAndMinusInfinityDoesNotStick) {
  EditorHarness h;
  h.meters.gain_reduction_db.store(-std::numeric_limits<float>::infinity());
  h.capture();
  EXPECT_TRUE(reddish(h.pixel(h.px(91.6f), h.py(11.8f)))) << "an infinite reduction fills the bar";
  h.meters.gain_reduction_db.store(0.0f);
  h.capture();
  EXPECT_FALSE(reddish(h.pixel(h.px(211.0f), h.py(11.8f)))) << "the next frame takes the new value";

  h.meters.gain_reduction_db.store(-40.0f);
  h.capture();
  h.meters.gain_reduction_db.store(0.0f);
  h.capture();
  // 40 dB * 0.92 = 36.8 dB: still beyond the 30 dB mark after one frame.
  EXPECT_TRUE(reddish(h.pixel(h.px(213.0f - 0.85f * 122.0f), h.py(11.8f))));
  h.frames(30);
  h.capture();
  // 40 * 0.92^32 = 2.7 dB: the left end has passed the 3 dB mark.
  EXPECT_FALSE(reddish(h.pixel(h.px(213.0f - 0.1375f * 122.0f - 0.5f), h.py(11.8f))));
  EXPECT_TRUE(reddish(h.pixel(h.px(211.5f), h.py(11.8f))));
}

TEST(EditorPixels, LampColours) {
  struct Case {
    const char* fact;
    float ma;
    Rgb centre;
    Rgb ring;
  };
  const Case cases[] = {
      {"dark at 0 mA", 0.0f, {43, 11, 10}, {43, 11, 10}},
      {"full brightness at 11 mA", 11.0f, {255, 74, 60}, {227, 34, 28}},
      {"above 11 mA no brighter", 30.0f, {255, 74, 60}, {227, 34, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EditorHarness h;
    h.meters.lamp_current_ma.store(c.ma);
    h.capture();
    // Solid fills: only the channel truncation of the colour matters; 1 level of tolerance.
    const Rgb centre = h.pixel(h.px(editor::lamp_x), h.py(editor::lamp_y));
    const Rgb ring = h.pixel(h.px(editor::lamp_x + 1.15f), h.py(editor::lamp_y));
    EXPECT_TRUE(same(centre, c.centre, 1)) << str(centre);
    EXPECT_TRUE(same(ring, c.ring, 1)) << str(ring);
  }
}

TEST(EditorPixels, PanelKeepsItsAspectRatioWithSurplusAtRightOrBottom) {
  struct Case {
    const char* fact;
    int width, height;
    bool surplus_right;
  };
  const Case cases[] = {
      {"a wide window leaves the right empty", 1600, 398, true},
      {"a tall window leaves the bottom empty", 1304, 600, false},
  };
  const Rgb surplus{editor::colour::surplus.r, editor::colour::surplus.g, editor::colour::surplus.b};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EditorHarness h(c.width, c.height);
    h.capture();
    EXPECT_NEAR(h.scale(), 1304.0f / editor::panel_units_wide, 1e-3f);
    // The panel ends at 1304 x (30 + 368); everything beyond is the surplus colour.
    int wrong = 0, panel = 0, inside_count = 0;
    for (int y = 30; y < c.height; y += 3)
      for (int x = 0; x < c.width; x += 3) {
        const bool beyond = c.surplus_right ? x >= 1306 : y >= 400;
        const bool inside = x < 1302 && y < 396;
        inside_count += inside;
        const Rgb p = h.pixel(static_cast<float>(x), static_cast<float>(y));
        if (beyond && !same(p, surplus, 0)) ++wrong;
        if (inside && !same(p, surplus, 0)) ++panel;
      }
    EXPECT_EQ(wrong, 0);
    // The artwork has a few pixels of that dark colour; the panel covers its whole rectangle.
    EXPECT_GT(panel, inside_count * 99 / 100);
    // The knob caps sit where the unscaled panel puts them.
    for (const auto& k : knob_spots) EXPECT_TRUE(bright(h.pixel(h.px(k.x - 0.3f * k.r), h.py(k.y - 0.4f * k.r))));
  }
}

TEST(EditorPixels, HalfSizeWindowScalesThePanelDown) {
  EditorHarness h(652, 214);
  h.capture();
  EXPECT_NEAR(h.scale(), 184.0f / editor::panel_units_high, 1e-3f);
  for (const auto& k : knob_spots) {
    SCOPED_TRACE(std::string(k.param_id));
    EXPECT_TRUE(bright(h.pixel(h.px(k.x - 0.3f * k.r), h.py(k.y - 0.4f * k.r))));
  }
  EXPECT_TRUE(dark(h.pixel(h.px(150.0f), h.py(11.8f)))) << "meter track";
}

}  // namespace
}  // namespace fusko::test

namespace fusko::test {
namespace {

// At 100 % one bitmap pixel is one point: away from what the editor draws on
// top, the frame is the bitmap itself. The frame is kept as a picture.
TEST(EditorPixels, DefaultSizeShowsTheBitmapPixelForPixel) {
  EditorHarness h;
  h.meters.gain_reduction_db.store(-9.0f);
  h.meters.lamp_current_ma.store(6.0f);
  h.capture();
  ASSERT_TRUE(write_png("editor_default.png", h.pixels, h.width, h.height));
  const auto decoded = editor::assets::decode(editor::assets::panel_artwork()[0]);
  ASSERT_TRUE(decoded.has_value());
  const auto& bitmap = decoded->rgba;
  int compared = 0, differing = 0;
  for (int y = 0; y < editor::assets::panel_height; y += 7)
    for (int x = 0; x < editor::assets::panel_width; x += 7) {
      // Skip the rows of the meters and the columns of the knobs, selectors and switch.
      const float ux = static_cast<float>(x) / h.scale(), uy = static_cast<float>(y) / h.scale();
      if (uy < 24.0f || ux < 10.0f || uy > 60.0f) continue;
      bool near_control = false;
      for (const auto& k : knob_spots) near_control |= std::hypot(ux - k.x, uy - k.y) < k.r * 1.3f;
      near_control |= ux > 195.0f || (ux > 38.0f && ux < 78.0f);
      if (near_control) continue;
      const std::uint8_t* b = &bitmap[(static_cast<std::size_t>(y) * editor::assets::panel_width + static_cast<std::size_t>(x)) * 4];
      const Rgb p = h.pixel(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 30.5f);
      ++compared;
      // Linear filtering at exact pixel centres returns the texel; 1 level for rounding in the blend.
      if (!same(p, Rgb{b[0], b[1], b[2]}, 1)) ++differing;
    }
  EXPECT_GT(compared, 1000);
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace fusko::test
