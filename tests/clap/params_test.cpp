// The params extension: the thirteen parameters as a host lists them, their
// text both ways, and values set by the host outside process (flush).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clap_fixture.hpp"
#include "framework/clap/clap_param_enum.h"

namespace fusko::test::clap {
namespace {

struct ParamRow {
  const char* id;
  const char* name;
  double min, max, def;
  bool stepped;
  bool enumeration;  // values with names of their own, shown as a menu
  const char* default_text;
};

// Declaration order is the order the host sees.
const ParamRow param_table[] = {
    {"input", "INPUT", -24.0, 24.0, 6.0, false, false, "6.0 dB"},
    {"thresh", "THRESHOLD", -36.0, -6.0, -21.2, false, false, "-21.2 dB"},
    {"output", "OUTPUT", -24.0, 12.0, 0.0, false, false, "0.0 dB"},
    {"mix", "MIX", 0.0, 1.0, 0.785, false, false, "79 %"},
    {"cell", "Opto cell", 0.0, 7.0, 0.0, true, true, "VTL5C3"},
    {"caps", "Capsule", 0.0, 9.0, 5.0, true, true, "4 FE 560 01"},
    {"feed", "Feed", 0.0, 6.0, 4.0, true, true, "60 V / 40 mA"},
    {"trim", "TRIM", 0.02, 0.6, 0.5, false, false, "0.50"},
    {"micgain", "MIC GAIN", 0.0, 40.0, 15.0, false, false, "15.0 dB"},
    {"ext", "External sidechain", 0.0, 1.0, 0.0, true, false, "Off"},
    {"os", "Oversampling", 0.0, 2.0, 1.0, true, true, "2x"},
    {"lmem", "Light memory", 0.0, 1.0, 1.0, true, false, "On"},
    {"power", "POWER", 0.0, 1.0, 1.0, true, false, "On"},
};

// Values live as 32-bit floats: below 64 in magnitude they are within half
// an ulp, at most 1.9e-6, of the decimal figure.
constexpr double f32_tolerance = 2e-6;

class ClapParams : public ::testing::Test {
protected:
  FakeHost host;
  PluginInstance inst{host};
};

TEST_F(ClapParams, ListsTheThirteenParametersInDeclarationOrder) {
  const clap_plugin_params_t* params = inst.params();
  ASSERT_EQ(params->count(inst.plugin()), std::size(param_table));
  std::set<clap_id> ids;
  for (std::uint32_t i = 0; i < std::size(param_table); ++i) {
    const ParamRow& row = param_table[i];
    SCOPED_TRACE(row.id);
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(inst.plugin(), i, &info));
    EXPECT_EQ(info.id, host_param_id(row.id)) << "host id is the FNV-1a hash of the string id, 31 bits";
    ids.insert(info.id);
    EXPECT_STREQ(info.name, row.name);
    EXPECT_STREQ(info.module, "");
    EXPECT_NEAR(info.min_value, row.min, f32_tolerance);
    EXPECT_NEAR(info.max_value, row.max, f32_tolerance);
    EXPECT_NEAR(info.default_value, row.def, f32_tolerance);
    // Automatable and visible; no bypass, no modulation, nothing hidden or read-only.
    const clap_param_info_flags expected = CLAP_PARAM_IS_AUTOMATABLE |
                                           (row.stepped ? std::uint32_t{CLAP_PARAM_IS_STEPPED} : 0u) |
                                           (row.enumeration ? std::uint32_t{CLAP_PARAM_IS_ENUM} : 0u);
    EXPECT_EQ(info.flags, expected);

    double v = std::nan("");
    ASSERT_TRUE(params->get_value(inst.plugin(), info.id, &v));
    EXPECT_DOUBLE_EQ(v, info.default_value) << "a fresh instance sits at its defaults";
    EXPECT_EQ(inst.value_to_text(row.id, v), std::optional<std::string>(row.default_text));
  }
  EXPECT_EQ(ids.size(), std::size(param_table)) << "host ids are unique";
  clap_param_info_t beyond{};
  EXPECT_FALSE(params->get_info(inst.plugin(), static_cast<std::uint32_t>(std::size(param_table)), &beyond));
}

TEST_F(ClapParams, UnknownIdsAreRefused) {
  const clap_plugin_params_t* params = inst.params();
  const clap_id unknown = host_param_id("no-such-param");
  double v = 0.0;
  char text[CLAP_NAME_SIZE];
  EXPECT_FALSE(params->get_value(inst.plugin(), unknown, &v));
  EXPECT_FALSE(params->value_to_text(inst.plugin(), unknown, 0.0, text, sizeof text));
  EXPECT_FALSE(params->text_to_value(inst.plugin(), unknown, "1", &v));
}

TEST_F(ClapParams, ValueToTextFollowsTheDisplayRules) {
  struct Case {
    const char* fact;
    const char* id;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"INPUT shows one decimal and its unit", "input", 6.0, "6.0 dB"},
      {"2.25 dB rounds half away from zero to 2.3", "input", 2.25, "2.3 dB"},
      {"-0.25 dB rounds half away from zero to -0.3", "output", -0.25, "-0.3 dB"},
      {"a value just below zero never shows as -0.0", "output", -0.04, "0.0 dB"},
      {"THRESHOLD default", "thresh", -21.2, "-21.2 dB"},
      {"MIC GAIN at its top", "micgain", 40.0, "40.0 dB"},
      {"MIX default 0.785 shows 79 %", "mix", 0.785, "79 %"},
      {"MIX 0.5 shows 50 %", "mix", 0.5, "50 %"},
      {"MIX 0.005 shows 1 % (half away from zero)", "mix", 0.005, "1 %"},
      {"MIX 0 shows 0 %", "mix", 0.0, "0 %"},
      {"MIX 1 shows 100 %", "mix", 1.0, "100 %"},
      {"TRIM shows two decimals", "trim", 0.5, "0.50"},
      {"TRIM 0.125 shows 0.13", "trim", 0.125, "0.13"},
      {"TRIM bottom", "trim", 0.02, "0.02"},
      {"oversampling 0 is OFF", "os", 0.0, "OFF"},
      {"oversampling 1 is 2x", "os", 1.0, "2x"},
      {"oversampling 2 is 4x", "os", 2.0, "4x"},
      {"external sidechain off", "ext", 0.0, "Off"},
      {"external sidechain on", "ext", 1.0, "On"},
      {"light memory off", "lmem", 0.0, "Off"},
      {"power off", "power", 0.0, "Off"},
      {"power on", "power", 1.0, "On"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(inst.value_to_text(c.id, c.value), std::optional<std::string>(c.text));
  }
}

TEST_F(ClapParams, ValueToTextStaysInsideASmallBuffer) {
  // A 4-byte buffer at the front of a larger one: nothing may land behind it,
  // and what lands in it is a terminated beginning of "6.0 dB".
  char area[16];
  std::memset(area, 'X', sizeof area);
  const bool ok = inst.params()->value_to_text(inst.plugin(), host_param_id("input"), 6.0, area, 4);
  for (std::size_t i = 4; i < sizeof area; ++i) EXPECT_EQ(area[i], 'X') << i;
  if (ok) {
    ASSERT_NE(std::memchr(area, '\0', 4), nullptr);
    EXPECT_EQ(std::string("6.0 dB").rfind(area, 0), 0u) << area;
  }
}

TEST_F(ClapParams, TextToValueParsesClampsAndRejects) {
  constexpr auto rejected = std::nullopt;
  struct Case {
    const char* fact;
    const char* id;
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"INPUT reads its own display", "input", "6.0 dB", 6.0},
      {"INPUT reads a bare number", "input", "-3.5", -3.5},
      {"INPUT ignores surrounding spaces", "input", "  12 dB ", 12.0},
      {"INPUT above the range is clamped to 24", "input", "30 dB", 24.0},
      {"INPUT below the range is clamped to -24", "input", "-100", -24.0},
      {"INPUT rejects inf", "input", "inf", rejected},
      {"INPUT rejects -inf", "input", "-inf", rejected},
      {"INPUT rejects nan", "input", "nan", rejected},
      {"INPUT rejects words", "input", "loud", rejected},
      {"INPUT rejects empty text", "input", "", rejected},
      {"THRESHOLD above -6 is clamped", "thresh", "0", -6.0},
      {"MIX reads its own display", "mix", "79 %", 0.79},
      {"MIX 50 % is 0.5", "mix", "50 %", 0.5},
      {"MIX 50 is 0.5", "mix", "50", 0.5},
      {"MIX 50% without a space is 0.5", "mix", "50%", 0.5},
      {"MIX with surrounding spaces is 0.5", "mix", " 50 % ", 0.5},
      {"MIX 150 % is clamped to 1", "mix", "150 %", 1.0},
      {"MIX -20 % is clamped to 0", "mix", "-20 %", 0.0},
      {"MIX rejects inf", "mix", "inf", rejected},
      {"MIX rejects inf %", "mix", "inf %", rejected},
      {"MIX rejects nan", "mix", "nan", rejected},
      {"MIX rejects a lone percent sign", "mix", "%", rejected},
      {"MIX removes only one trailing percent sign", "mix", "50 %%", rejected},
      {"MIX rejects words", "mix", "half", rejected},
      {"TRIM reads its own display", "trim", "0.50", 0.5},
      {"TRIM reads more decimals than it shows", "trim", "0.125", 0.125},
      {"TRIM above the range is clamped to 0.6", "trim", "1", 0.6},
      {"TRIM below the range is clamped to 0.02", "trim", "0", 0.02},
      {"MIC GAIN reads its display", "micgain", "15.0 dB", 15.0},
      {"oversampling OFF", "os", "OFF", 0.0},
      {"oversampling off in lower case", "os", "off", 0.0},
      {"oversampling factor 1", "os", "1", 0.0},
      {"oversampling 1x", "os", "1x", 0.0},
      {"oversampling factor 2", "os", "2", 1.0},
      {"oversampling 2x", "os", "2x", 1.0},
      {"oversampling factor 4", "os", "4", 2.0},
      {"oversampling 4x", "os", "4x", 2.0},
      {"oversampling 4X with surrounding spaces", "os", " 4X ", 2.0},
      {"oversampling 4xx", "os", "4xx", 2.0},
      {"oversampling rejects 8x", "os", "8x", rejected},
      {"oversampling rejects 3x", "os", "3x", rejected},
      {"oversampling rejects a lone x", "os", "x", rejected},
      {"oversampling rejects empty text", "os", "", rejected},
      {"on/off reads On", "ext", "On", 1.0},
      {"on/off reads Off", "ext", "Off", 0.0},
      {"POWER reads Off", "power", "Off", 0.0},
      {"light memory reads On", "lmem", "On", 1.0},
      {"on/off rejects other words", "power", "sometimes", rejected},
      {"capsule by display name", "caps", "MM-2", 9.0},
      {"capsule by identifier", "caps", "mm2", 9.0},
      {"capsule default by display name", "caps", "4 FE 560 01", 5.0},
      {"capsule default by identifier", "caps", "fe56001", 5.0},
      {"capsule rejects an unknown name", "caps", "SM58", rejected},
      {"opto cell by display name", "cell", "NSL-32SR3S", 7.0},
      {"opto cell by identifier", "cell", "vsc10", 5.0},
      {"feed with the ohm sign", "feed", "5.1 V / 560 \u03a9", 0.0},
      {"feed by identifier", "feed", "v60", 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const std::optional<double> v = inst.text_to_value(c.id, c.text);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << "text \"" << c.text << "\"";
    // Decimal text read as a double: exact to double rounding.
    if (v) {
      EXPECT_NEAR(*v, *c.value, 1e-12);
    }
  }
}

TEST_F(ClapParams, RejectedTextLeavesTheValueAlone) {
  const double before = inst.value("mix");
  EXPECT_FALSE(inst.text_to_value("mix", "not a number").has_value());
  EXPECT_EQ(inst.value("mix"), before);
}

TEST_F(ClapParams, EveryParameterRoundTripsThroughItsText) {
  for (const ParamRow& row : param_table) {
    std::vector<double> values;
    if (row.stepped) {
      for (double v = row.min; v <= row.max; v += 1.0) values.push_back(v);
    } else {
      for (int k = 0; k <= 10; ++k) values.push_back(row.min + (row.max - row.min) * k / 10.0);
      values.push_back(row.def);
    }
    // Half of the last shown digit: what a display can lose.
    const std::string_view id = row.id;
    const double resolution = id == "trim" || id == "mix" ? 0.005 : 0.05;
    for (const double v : values) {
      SCOPED_TRACE(std::string(row.id) + " at " + std::to_string(v));
      const std::optional<std::string> text = inst.value_to_text(row.id, v);
      ASSERT_TRUE(text.has_value());
      const std::optional<double> back = inst.text_to_value(row.id, text->c_str());
      ASSERT_TRUE(back.has_value()) << "its own display must parse: \"" << *text << "\"";
      if (row.stepped) {
        EXPECT_EQ(*back, v);
      } else {
        EXPECT_NEAR(*back, v, resolution + 1e-9);
      }
      EXPECT_EQ(inst.value_to_text(row.id, *back), text) << "text -> value -> text is stable";
    }
  }
}

TEST_F(ClapParams, ChoicesShowDisplayNamesAndReadNamesAndIdentifiers) {
  struct Item {
    const char* id;
    const char* name;
  };
  struct List {
    const char* param;
    std::vector<Item> items;
  };
  const List lists[] = {
      {"cell",
       {{"vsc3", "VTL5C3"}, {"vsc1", "VTL5C1"}, {"vsc2", "VTL5C2"}, {"vsc4", "VTL5C4"}, {"vsc9", "VTL5C9"},
        {"vsc10", "VTL5C10"}, {"vsr3", "NSL-32SR3"}, {"vsr3s", "NSL-32SR3S"}}},
      {"caps",
       {{"t1", "T1"}, {"f1", "F1"}, {"n387", "387 push-pull"}, {"no16", "Inset No. 16"},
        {"no13c", "Inset No. 13C"}, {"fe56001", "4 FE 560 01"}, {"fe56007", "4 FE 560 07"},
        {"rla204", "RLA 204"}, {"mk16", "MK-16"}, {"mm2", "MM-2"}}},
      {"feed",
       {{"v5", "5.1 V / 560 \u03a9"}, {"v20", "20.5 V / 513 \u03a9"}, {"i25", "25 mA constant current"},
        {"v50", "50 V / 30 mA"}, {"v60", "60 V / 40 mA"}, {"v2", "2.8 V / 56 mA"}, {"v12", "12 V / 17.5 mA"}}},
  };
  for (const List& list : lists) {
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      const Item& item = list.items[i];
      SCOPED_TRACE(std::string(list.param) + " " + item.id);
      const auto index = static_cast<double>(i);
      EXPECT_EQ(inst.value_to_text(list.param, index), std::optional<std::string>(item.name));
      EXPECT_EQ(inst.text_to_value(list.param, item.name), std::optional<double>(index));
      EXPECT_EQ(inst.text_to_value(list.param, item.id), std::optional<double>(index));
    }
  }
}

// Values set by the host outside process arrive through flush.
class ClapFlush : public ClapParams, public ::testing::WithParamInterface<bool> {};

TEST_P(ClapFlush, AppliesParameterEventsWhenNotProcessing) {
  if (GetParam()) {
    ASSERT_TRUE(inst.activate(48000.0));  // active, but not processing
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* fact;
    const char* id;
    double sent;
    double expected;
  };
  const Case cases[] = {
      {"MIX 0.25 is taken", "mix", 0.25, 0.25},
      {"MIX above 1 is clamped", "mix", 3.0, 1.0},
      {"MIX below 0 is clamped", "mix", -1.0, 0.0},
      {"a NaN value is ignored (MIX keeps the 0 just set)", "mix", nan, 0.0},
      {"INPUT above its range is clamped", "input", 100.0, 24.0},
      {"THRESHOLD -18 is taken", "thresh", -18.0, -18.0},
      {"stepped parameters hold whole values", "os", 1.6, 2.0},
      {"capsule index 12 is clamped to the last capsule", "caps", 12.0, 9.0},
      {"capsule below 0 is clamped to the first", "caps", -3.0, 0.0},
      {"power 0.3 is off", "power", 0.3, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    inst.flush_set(c.id, c.sent);
    EXPECT_NEAR(inst.value(c.id), c.expected, f32_tolerance);
  }

  const std::vector<double> before = inst.all_values();
  inst.flush_set("no-such-param", 1.0);
  EXPECT_EQ(inst.all_values(), before) << "an event for an unknown id changes nothing";
  EXPECT_EQ(host.restart_requests(), 0);
}

INSTANTIATE_TEST_SUITE_P(InactiveAndActive, ClapFlush, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Active" : "Inactive"; });

}  // namespace
}  // namespace fusko::test::clap
