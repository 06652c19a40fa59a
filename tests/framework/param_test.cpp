#include <gtest/gtest.h>

#include <cmath>

#include "framework/param.hpp"
#include "framework/param_set.hpp"

namespace fusko::framework {
namespace {

ParamSpec gain_spec() {
  ParamSpec s;
  s.id = "gain";
  s.name = "GAIN";
  s.min = -24.0;
  s.max = 12.0;
  s.default_value = 0.0;
  s.unit = " dB";
  s.decimals = 1;
  return s;
}

TEST(FormatDecimals, RoundsHalfAwayFromZeroAndNeverPrintsNegativeZero) {
  struct Case {
    const char* fact;
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {"0.125 at two decimals rounds up, not to even", 0.125, 2, "0.13"},
      {"-0.125 at two decimals rounds away from zero", -0.125, 2, "-0.13"},
      {"a value just below zero prints as zero", -0.04, 1, "0.0"},
      {"negative zero prints as zero", -0.0, 1, "0.0"},
      {"integral value keeps its decimal", 6.0, 1, "6.0"},
      {"zero decimals", 78.5, 0, "79"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(format_decimals(c.value, c.decimals), c.text);
  }
}

TEST(ParseNumber, AcceptsPlainDecimalsOnly) {
  struct Case {
    const char* fact;
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"surrounding spaces are ignored", "  -3.5 ", -3.5},
      {"a leading plus is accepted", "+2", 2.0},
      {"an exponent is a number", "1e1", 10.0},
      {"infinity is rejected", "inf", std::nullopt},
      {"nan is rejected", "nan", std::nullopt},
      {"trailing garbage is rejected", "3 apples", std::nullopt},
      {"empty text is rejected", "   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(parse_number(c.text), c.value);
  }
}

TEST(Param, DefaultTextRulesPerKind) {
  ParamSet set;
  Param& gain = set.add(gain_spec());
  ParamSpec onoff;
  onoff.id = "sw";
  onoff.name = "SW";
  onoff.kind = ParamKind::on_off;
  onoff.default_value = 1.0;
  Param& sw = set.add(onoff);
  ParamSpec ch;
  ch.id = "pick";
  ch.name = "Pick";
  ch.kind = ParamKind::choice;
  ch.choices = {{"a1", "Alpha One"}, {"b2", "Beta Two"}};
  ch.max = 1;
  Param& pick = set.add(ch);

  EXPECT_EQ(gain.to_text(gain.value()), "0.0 dB");
  EXPECT_EQ(gain.from_text("-6 dB"), -6.0);
  EXPECT_EQ(gain.from_text("-6"), -6.0);
  EXPECT_EQ(gain.from_text("100"), 12.0) << "typed values are clamped to the range";
  EXPECT_EQ(gain.from_text("loud"), std::nullopt);
  EXPECT_EQ(sw.to_text(1.0), "On");
  EXPECT_EQ(sw.from_text("off"), 0.0);
  EXPECT_EQ(pick.to_text(1.0), "Beta Two");
  EXPECT_EQ(pick.from_text("alpha one"), 0.0);
  EXPECT_EQ(pick.from_text("b2"), 1.0);
  EXPECT_EQ(pick.from_text("Gamma"), std::nullopt);
}

TEST(Param, ValuesAreClampedSnappedAndNeverNonFinite) {
  ParamSet set;
  Param& gain = set.add(gain_spec());
  gain.set_value(-100.0);
  EXPECT_EQ(gain.value(), -24.0f);
  gain.set_value(std::nan(""));
  EXPECT_EQ(gain.value(), -24.0f) << "a NaN from a host keeps the previous value";
  gain.set_value(INFINITY);
  EXPECT_EQ(gain.value(), -24.0f);

  ParamSpec i;
  i.id = "steps";
  i.name = "Steps";
  i.kind = ParamKind::integer;
  i.min = 0;
  i.max = 2;
  Param& steps = set.add(i);
  steps.set_value(1.4);
  EXPECT_EQ(steps.index(), 1);
  steps.set_value(1.6);
  EXPECT_EQ(steps.index(), 2);
  EXPECT_DOUBLE_EQ(steps.normalised(), 1.0);
}

TEST(Param, ChoiceIdOutOfRangeFallsBackToTheFirst) {
  ParamSet set;
  ParamSpec ch;
  ch.id = "pick";
  ch.name = "Pick";
  ch.kind = ParamKind::choice;
  ch.choices = {{"a1", "A"}, {"b2", "B"}};
  Param& pick = set.add(ch);
  EXPECT_EQ(pick.choice_id(12), "a1");
  EXPECT_EQ(pick.choice_id(-1), "a1");
  EXPECT_EQ(pick.choice_index("b2"), 1);
  EXPECT_EQ(pick.choice_index("zz"), std::nullopt);
}

TEST(ParamSet, NumericIdsAreStable31BitHashesOfTheStringIds) {
  // FNV-1a of "mix" is 0x..., masked to 31 bits; computed here independently.
  auto fnv = [](const char* s) {
    std::uint32_t h = 2166136261u;
    for (; *s != '\0'; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h & 0x7FFFFFFFu;
  };
  ParamSet set;
  Param& g = set.add(gain_spec());
  EXPECT_EQ(g.numeric_id(), fnv("gain"));
  EXPECT_LT(g.numeric_id(), 0x80000000u);
  EXPECT_EQ(set.find_numeric(fnv("gain")), &g);
  EXPECT_EQ(set.find("gain"), &g);
  EXPECT_EQ(set.find("nope"), nullptr);
}

TEST(ParamSetDeath, DuplicateIdsAbort) {
  ParamSet set;
  set.add(gain_spec());
  EXPECT_DEATH(set.add(gain_spec()), "parameter ids must be unique");
}

}  // namespace
}  // namespace fusko::framework
