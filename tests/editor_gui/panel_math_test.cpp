// The panel's arithmetic: meter smoothing, bar length, names for the lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor/panel/panel_math.hpp"

namespace fusko::editor {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(EditorPanelMath, MeterSmoothing) {
  struct Case {
    const char* fact;
    float (*smooth)(float, float);
    float previous, current, expected;
  };
  const Case cases[] = {
      {"lamp: a new peak shows at once", smooth_lamp, 2.0f, 9.0f, 9.0f},
      {"lamp: falls to 85 % per frame", smooth_lamp, 10.0f, 0.0f, 8.5f},
      {"lamp: an infinite previous value gives way", smooth_lamp, inf, 3.0f, 3.0f},
      {"lamp: a reading that is not a number is ignored", smooth_lamp, 10.0f, nan, 8.5f},
      {"bar: deeper reduction shows at once", smooth_gain_reduction, -3.0f, -12.0f, -12.0f},
      {"bar: released by 8 % per frame", smooth_gain_reduction, -10.0f, 0.0f, -9.2f},
      {"bar: minus infinity does not stick", smooth_gain_reduction, -inf, -1.5f, -1.5f},
      {"bar: a reading that is not a number is ignored", smooth_gain_reduction, -10.0f, nan, -9.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_FLOAT_EQ(c.smooth(c.previous, c.current), c.expected);
  }
}

TEST(EditorPanelMath, BarLength) {
  struct Case {
    const char* fact;
    float db, units;
  };
  const Case cases[] = {
      {"no reduction, no bar", 0.0f, 0.0f},
      {"12 dB at 55 % of 122 units", -12.0f, 67.1f},
      {"26 dB half-way along the upper part", -26.0f, 122.0f * 0.775f},
      {"40 dB fills the bar", -40.0f, 122.0f},
      {"beyond 40 dB stays full", -70.0f, 122.0f},
      {"minus infinity is full", -inf, 122.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_NEAR(bar_units(c.db), c.units, 1e-4f);  // float arithmetic on values near 100
  }
}

TEST(EditorPanelMath, OhmSignIsSpelledOutForTheDisplayFont) {
  EXPECT_EQ(spell_ohm("5.1 V / 560 \u03a9"), "5.1 V / 560 ohm");
  EXPECT_EQ(spell_ohm("\u03a9\u03a9"), "ohmohm");
  EXPECT_EQ(spell_ohm("25 mA constant current"), "25 mA constant current");
}

TEST(EditorPanelMath, PanelFrameScaleAndOrigin) {
  const PanelFrame wide = panel_frame(0, 30, 2000, 368);
  EXPECT_FLOAT_EQ(wide.s, 368.0f / panel_units_high);
  const PanelFrame tall = panel_frame(0, 30, 1304, 900);
  EXPECT_FLOAT_EQ(tall.s, 1304.0f / panel_units_wide);
  EXPECT_FLOAT_EQ(tall.py(0), 30.0f) << "not centred: the origin is the area's corner";
  EXPECT_FLOAT_EQ(panel_frame(0, 0, nan, 368).s, 368.0f / panel_units_high) << "a quotient that is no number is passed over";
  EXPECT_FLOAT_EQ(panel_frame(0, 0, -5, 368).s, 0.0f) << "nothing is drawn in an area of no size";
}

}  // namespace
}  // namespace fusko::editor
