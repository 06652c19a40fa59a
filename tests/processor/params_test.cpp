#include <gtest/gtest.h>

#include "processor/params.hpp"

namespace fusko::processor {
namespace {

TEST(ProcessorParams, TableOfIdsNamesRangesAndDefaults) {
  ProcessorParams p;
  struct Row {
    const char* id;
    const char* name;
    double min, max, def;
    const char* default_text;
  } rows[] = {
      {"input", "INPUT", -24, 24, 6.0, "6.0 dB"},
      {"thresh", "THRESHOLD", -36, -6, -21.2, "-21.2 dB"},
      {"output", "OUTPUT", -24, 12, 0.0, "0.0 dB"},
      {"mix", "MIX", 0, 1, 0.785, "79 %"},
      {"cell", "Opto cell", 0, 7, 0, "VTL5C3"},
      {"caps", "Capsule", 0, 9, 5, "4 FE 560 01"},
      {"feed", "Feed", 0, 6, 4, "60 V / 40 mA"},
      {"trim", "TRIM", 0.02, 0.6, 0.5, "0.50"},
      {"micgain", "MIC GAIN", 0, 40, 15.0, "15.0 dB"},
      {"ext", "External sidechain", 0, 1, 0, "Off"},
      {"os", "Oversampling", 0, 2, 1, "2x"},
      {"lmem", "Light memory", 0, 1, 1, "On"},
      {"power", "POWER", 0, 1, 1, "On"},
  };
  ASSERT_EQ(p.set().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.id);
    const framework::Param& param = p.set().at(i);
    EXPECT_EQ(param.id(), r.id) << "declaration order";
    EXPECT_EQ(param.definition().name, r.name);
    EXPECT_DOUBLE_EQ(param.definition().min, r.min);
    EXPECT_DOUBLE_EQ(param.definition().max, r.max);
    EXPECT_EQ(param.value(), static_cast<float>(r.def));
    EXPECT_EQ(param.to_text(param.value()), r.default_text);
  }
}

TEST(ProcessorParams, SmoothingOnlyOnTheFiveContinuousGains) {
  ProcessorParams p;
  for (std::size_t i = 0; i < p.set().size(); ++i) {
    const auto& param = p.set().at(i);
    const bool smoothed = param.id() == "input" || param.id() == "thresh" || param.id() == "output" ||
                          param.id() == "mix" || param.id() == "micgain";
    EXPECT_EQ(param.definition().smoothing_ms, smoothed ? 30.0 : 0.0) << param.id();
  }
}

TEST(ProcessorParams, TypedTextRules) {
  ProcessorParams p;
  struct Case {
    const char* fact;
    framework::Param& param;
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"MIX accepts a percent sign", p.mix, "50 %", 0.5},
      {"MIX accepts a bare number as percent", p.mix, "50", 0.5},
      {"MIX accepts surrounding spaces", p.mix, "  25% ", 0.25},
      {"MIX rejects words", p.mix, "half", std::nullopt},
      {"MIX rejects inf", p.mix, "inf", std::nullopt},
      {"MIX rejects nan", p.mix, "nan%", std::nullopt},
      {"MIX clamps above 100 %", p.mix, "150", 1.0},
      {"OFF selects index 0", p.os, "OFF", 0},
      {"Off in mixed case", p.os, "Off", 0},
      {"factor 1 is OFF", p.os, "1", 0},
      {"1x is OFF", p.os, "1x", 0},
      {"2 is 2x", p.os, "2", 1},
      {"2x is 2x", p.os, "2x", 1},
      {"4X with spaces is 4x", p.os, "  4X ", 2},
      {"trailing x characters are all removed", p.os, "4xx", 2},
      {"3x is rejected", p.os, "3x", std::nullopt},
      {"8x is rejected", p.os, "8x", std::nullopt},
      {"INPUT reads its unit", p.input, "-3.5 dB", -3.5},
      {"INPUT clamps typed values", p.input, "99", 24.0},
      {"INPUT rejects inf", p.input, "-inf", std::nullopt},
      {"capsule by display name", p.caps, "MM-2", 9},
      {"capsule by identifier", p.caps, "n387", 2},
      {"feed by display name", p.feed, "5.1 V / 560 \u03a9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    const auto v = c.param.from_text(c.text);
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.value);
    }
  }
}

TEST(ProcessorParams, DisplayRules) {
  ProcessorParams p;
  struct Case {
    const char* fact;
    framework::Param& param;
    double value;
    const char* text;
  } cases[] = {
      {"TRIM 0.125 rounds half away from zero", p.trim, 0.125, "0.13"},
      {"OUTPUT just below zero is not negative zero", p.output, -0.04, "0.0 dB"},
      {"MIX 0.5 is 50 %", p.mix, 0.5, "50 %"},
      {"os below 0 is OFF", p.os, -1, "OFF"},
      {"os 1 is 2x", p.os, 1, "2x"},
      {"os above 2 is 4x", p.os, 3, "4x"},
      {"cell 6", p.cell, 6, "NSL-32SR3"},
      {"feed 2", p.feed, 2, "25 mA constant current"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(c.param.to_text(c.value), c.text);
  }
}

}  // namespace
}  // namespace fusko::processor
