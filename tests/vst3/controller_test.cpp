// The edit controller: the thirteen parameters as VST3 describes them, their
// texts both ways through the plug-in's own functions, normalised and plain
// values, and values set by the host reaching the plug-in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vst3_fixture.hpp"

namespace fusko::test::vst3 {
namespace {

std::string text_for(Instance& inst, std::string_view id, double normalised) {
  v3_str_128 s{};
  if (inst.ctrl()->get_parameter_string_for_value(inst.controller, param_id(id), normalised, s) != V3_OK) return "(refused)";
  return utf8(s);
}

std::optional<double> value_for(Instance& inst, std::string_view id, std::string_view text) {
  v3_str_128 s{};
  to_utf16(s, 128, text);
  double v = -1.0;
  if (inst.ctrl()->get_parameter_value_for_string(inst.controller, param_id(id), s, &v) != V3_OK) return std::nullopt;
  return v;
}

TEST(Vst3Controller, DescribesTheThirteenParametersInDeclarationOrder) {
  Instance inst;
  ASSERT_TRUE(inst.ok());
  struct Case {
    const char* id;
    const char* title;
    int32_t steps;
    double default_normalised;
    bool list;  // a menu of the value names; on/off stays a two-step switch
  };
  // Defaults as the plug-in stores them (32-bit floats), normalised over the range.
  const Case cases[] = {
      {"input", "INPUT", 0, (6.0 + 24.0) / 48.0, false},
      {"thresh", "THRESHOLD", 0, (static_cast<double>(-21.2f) + 36.0) / 30.0, false},
      {"output", "OUTPUT", 0, 24.0 / 36.0, false},
      {"mix", "MIX", 0, static_cast<double>(0.785f), false},
      {"cell", "Opto cell", 7, 0.0, true},
      {"caps", "Capsule", 9, 5.0 / 9.0, true},
      {"feed", "Feed", 6, 4.0 / 6.0, true},
      {"trim", "TRIM", 0, (static_cast<double>(0.5f) - static_cast<double>(0.02f)) / (static_cast<double>(0.6f) - static_cast<double>(0.02f)), false},
      {"micgain", "MIC GAIN", 0, 15.0 / 40.0, false},
      {"ext", "External sidechain", 1, 0.0, false},
      {"os", "Oversampling", 2, 0.5, true},
      {"lmem", "Light memory", 1, 1.0, false},
      {"power", "POWER", 1, 1.0, false},
  };
  ASSERT_EQ(inst.ctrl()->get_parameter_count(inst.controller), 13);
  for (int32_t i = 0; i < 13; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.id);
    v3_param_info info{};
    ASSERT_EQ(inst.ctrl()->get_parameter_info(inst.controller, i, &info), V3_OK);
    EXPECT_EQ(info.param_id, param_id(c.id));
    EXPECT_EQ(utf8(info.title), c.title);
    EXPECT_EQ(utf8(info.short_title), c.title);
    EXPECT_EQ(info.step_count, c.steps);
    // The CLAP default is a double made from the stored float; the range ends are the float ones too.
    EXPECT_NEAR(info.default_normalised_value, c.default_normalised, 1e-7);
    EXPECT_EQ(info.unit_id, 0) << "root unit";
    EXPECT_EQ(info.flags, V3_PARAM_CAN_AUTOMATE | (c.list ? V3_PARAM_IS_LIST : 0))
        << "automatable, listed if a choice, nothing else";
    EXPECT_NEAR(inst.ctrl()->get_parameter_normalised(inst.controller, info.param_id), c.default_normalised, 1e-7)
        << "a fresh instance stands at its defaults";
  }
  v3_param_info info{};
  EXPECT_NE(inst.ctrl()->get_parameter_info(inst.controller, 13, &info), V3_OK);
}

TEST(Vst3Controller, ValuesPrintThroughThePluginsOwnText) {
  Instance inst;
  struct Case {
    const char* fact;
    const char* id;
    double normalised;
    const char* text;
  };
  const Case cases[] = {
      {"INPUT at its default", "input", 0.625, "6.0 dB"},
      {"INPUT at its floor", "input", 0.0, "-24.0 dB"},
      {"MIX at its default rounds to 79 %", "mix", 0.785, "79 %"},
      {"TRIM at 0.5", "trim", (0.5 - 0.02) / 0.58, "0.50"},
      {"Oversampling halfway is 2x", "os", 0.5, "2x"},
      {"Oversampling at the top is 4x", "os", 1.0, "4x"},
      {"Capsule 5 of 9", "caps", 5.0 / 9.0, "4 FE 560 01"},
      {"Feed 0 is the first supply, ohm sign and all", "feed", 0.0, "5.1 V / 560 \xCE\xA9"},
      {"POWER on", "power", 1.0, "On"},
      {"External sidechain off", "ext", 0.0, "Off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(text_for(inst, c.id, c.normalised), c.text);
  }
}

// Hosts print the value text, some with the units label after it: either
// way the unit shows once. And what a host shows, typed back, is the same
// value: hosts offer the shown text for editing.
TEST(Vst3Controller, AHostShowsTheUnitOnceAndReadsBackWhatItShows) {
  Instance inst;
  // What a host that prints "text units" shows.
  auto shown = [&](std::string_view id, double normalised) {
    std::string units;
    for (int32_t i = 0; i < inst.ctrl()->get_parameter_count(inst.controller); ++i) {
      v3_param_info info{};
      if (inst.ctrl()->get_parameter_info(inst.controller, i, &info) == V3_OK && info.param_id == param_id(id))
        units = utf8(info.units);
    }
    return text_for(inst, id, normalised) + (units.empty() ? "" : " " + units);
  };
  struct Case {
    const char* fact;
    const char* id;
    double normalised;
    const char* shown;
  };
  const Case cases[] = {
      {"INPUT at its default in dB", "input", 0.625, "6.0 dB"},
      {"THRESHOLD at its floor in dB", "thresh", 0.0, "-36.0 dB"},
      {"MIC GAIN at its top in dB", "micgain", 1.0, "40.0 dB"},
      {"MIX at its default in percent", "mix", 0.785, "79 %"},
      {"TRIM is a bare number", "trim", 1.0, "0.60"},
      {"Oversampling halfway", "os", 0.5, "2x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(shown(c.id, c.normalised), c.shown);
  }
  for (const char* id :
       {"input", "thresh", "output", "mix", "cell", "caps", "feed", "trim", "micgain", "ext", "os", "lmem", "power"}) {
    for (const double n : {0.0, 0.37, 1.0}) {
      SCOPED_TRACE(std::string(id) + " at " + std::to_string(n));
      const std::string text = shown(id, n);
      const auto back = value_for(inst, id, text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(shown(id, *back), text);
    }
  }
}

TEST(Vst3Controller, TypedTextIsReadByThePluginsOwnParser) {
  Instance inst;
  struct Case {
    const char* fact;
    const char* id;
    const char* text;
    std::optional<double> normalised;
  };
  const Case cases[] = {
      {"50 % into MIX", "mix", "50 %", 0.5},
      {"50 into MIX", "mix", "50", 0.5},
      {"4X with spaces selects 4x", "os", " 4X ", 1.0},
      {"OFF selects no oversampling", "os", "OFF", 0.0},
      {"8x is no oversampling factor", "os", "8x", std::nullopt},
      {"-12 dB into INPUT", "input", "-12", 0.25},
      {"INPUT is clamped to its range", "input", "99", 1.0},
      {"inf is refused", "input", "inf", std::nullopt},
      {"words are no number for MIX", "mix", "loud", std::nullopt},
      {"a capsule by its display name", "caps", "MM-2", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const auto v = value_for(inst, c.id, c.text);
    ASSERT_EQ(v.has_value(), c.normalised.has_value());
    if (v) {
      EXPECT_NEAR(*v, *c.normalised, 1e-9);
    }
  }
}

TEST(Vst3Controller, NormalisedAndPlainValuesFollowTheVst3Rules) {
  Instance inst;
  struct Case {
    const char* fact;
    const char* id;
    double normalised;
    double plain;
  };
  // Stepped: equal shares of [0, 1] per step (floor of n * (steps + 1)), 1 the last.
  const Case to_plain[] = {
      {"INPUT is linear over -24 ... 24 dB", "input", 0.25, -12.0},
      {"MIX plain is normalised", "mix", 0.4, 0.4},
      {"Oversampling 0.33 is the first third: OFF", "os", 0.33, 0.0},
      {"Oversampling 0.34 is the second third: 2x", "os", 0.34, 1.0},
      {"Oversampling 1 is 4x", "os", 1.0, 2.0},
      {"Capsule 0.95 is the last of ten", "caps", 0.95, 9.0},
      {"POWER 0.49 is off", "power", 0.49, 0.0},
      {"POWER 0.5 is on", "power", 0.5, 1.0},
  };
  for (const Case& c : to_plain) {
    SCOPED_TRACE(c.fact);
    EXPECT_NEAR(inst.ctrl()->normalised_parameter_to_plain(inst.controller, param_id(c.id), c.normalised), c.plain, 1e-12);
  }
  const Case to_normalised[] = {
      {"Capsule 5 is 5/9", "caps", 5.0 / 9.0, 5.0},
      {"Oversampling 2x is one half", "os", 0.5, 1.0},
      {"INPUT 6 dB", "input", 0.625, 6.0},
      {"INPUT beyond the range clamps", "input", 1.0, 40.0},
  };
  for (const Case& c : to_normalised) {
    SCOPED_TRACE(c.fact);
    EXPECT_NEAR(inst.ctrl()->plain_parameter_to_normalised(inst.controller, param_id(c.id), c.plain), c.normalised, 1e-12);
  }
}

// The host sets a value through the controller; the plug-in itself takes it
// (its state says so), active or not.
TEST(Vst3Controller, ValuesSetByTheHostReachThePlugin) {
  Instance inst;
  ASSERT_EQ(inst.ctrl()->set_parameter_normalised(inst.controller, param_id("mix"), 0.25), V3_OK);
  ASSERT_EQ(inst.ctrl()->set_parameter_normalised(inst.controller, param_id("os"), 1.0), V3_OK);
  EXPECT_DOUBLE_EQ(inst.normalised("mix"), 0.25);
  const auto bytes = inst.state();
  const std::string text(bytes.begin() + 8, bytes.end());
  EXPECT_NE(text.find("\"mix\":{\"f32\":0.25}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"os\":{\"i32\":2}"), std::string::npos) << text;

  // While processing the next block carries it, and a state saved before
  // that block holds it too.
  ASSERT_TRUE(inst.activate(48000.0, 256));
  ASSERT_TRUE(inst.start());
  const Stereo in = tones(48000.0, 256);
  inst.render(in, {}, 256);
  ASSERT_EQ(inst.ctrl()->set_parameter_normalised(inst.controller, param_id("trim"), 0.0), V3_OK);
  EXPECT_DOUBLE_EQ(inst.normalised("trim"), 0.0) << "the controller shows the value at once";
  const auto after = inst.state();
  EXPECT_NE(std::string(after.begin() + 8, after.end()).find("\"trim\":{\"f32\":0.02}"), std::string::npos);
  ASSERT_EQ(inst.ctrl()->set_parameter_normalised(inst.controller, param_id("trim"), 1.0), V3_OK);
  inst.render(in, {}, 256);
  const auto later = inst.state();
  EXPECT_NE(std::string(later.begin() + 8, later.end()).find("\"trim\":{\"f32\":0.6}"), std::string::npos)
      << "the block took it";
  EXPECT_EQ(inst.ctrl()->set_parameter_normalised(inst.controller, 12345, 0.5), V3_INVALID_ARG) << "unknown id";
}

TEST(Vst3Controller, KeepsOneReferenceToTheHostsComponentHandler) {
  ComponentHandler handler;
  {
    Instance inst;
    ASSERT_EQ(inst.ctrl()->set_component_handler(inst.controller, handler.handler()), V3_OK);
    EXPECT_GE(handler.refs(), 1);
    ASSERT_EQ(inst.ctrl()->set_component_handler(inst.controller, nullptr), V3_OK);
    EXPECT_EQ(handler.refs(), 0);
    ASSERT_EQ(inst.ctrl()->set_component_handler(inst.controller, handler.handler()), V3_OK);
  }
  EXPECT_EQ(handler.refs(), 0) << "released when the instance goes";
}

}  // namespace
}  // namespace fusko::test::vst3
