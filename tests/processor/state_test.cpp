#include <gtest/gtest.h>

#include <cstring>

#include "processor/saved_state.hpp"

namespace fusko::processor {
namespace {

TEST(SavedState, AFreshInstanceWritesTheCompactSortedForm) {
  ProcessorParams p;
  EXPECT_EQ(save_state_text(p),
            R"({"version":"0.15.5","params":{"caps":{"string":"fe56001"},"cell":{"string":"vsc3"},)"
            R"("ext":{"bool":false},"feed":{"string":"v60"},"input":{"f32":6.0},"lmem":{"bool":true},)"
            R"("micgain":{"f32":15.0},"mix":{"f32":0.785},"os":{"i32":1},"output":{"f32":0.0},)"
            R"("power":{"bool":true},"thresh":{"f32":-21.2},"trim":{"f32":0.5}},)"
            R"("fields":{"editor-state":"{\"size\":[1304,398]}"}})");
}

TEST(SavedState, RoundTripRestoresEveryValueBitExactly) {
  ProcessorParams a;
  a.mix.set_value(0.785);
  a.os.set_value(2);
  a.caps.set_value(9);
  a.thresh.set_value(-7.3);
  a.ext.set_value(1);
  a.set_editor_size({1043, 324});
  ProcessorParams b;
  ASSERT_TRUE(load_state_text(b, save_state_text(a)));
  for (std::size_t i = 0; i < a.set().size(); ++i) {
    const float va = a.set().at(i).value();
    const float vb = b.set().at(i).value();
    EXPECT_EQ(std::memcmp(&va, &vb, sizeof va), 0) << a.set().at(i).id();
  }
  EXPECT_EQ(b.editor_size().width, 1043u);
  EXPECT_EQ(b.editor_size().height, 324u);
}

TEST(SavedState, RefusedTextChangesNothing) {
  struct Case {
    const char* fact;
    const char* text;
  } cases[] = {
      {"not JSON", "{\"version\":"},
      {"not an object", "[1,2]"},
      {"no params", R"({"version":"0.15.5","fields":{}})"},
      {"no fields", R"({"version":"0.15.5","params":{}})"},
      {"no version", R"({"params":{},"fields":{}})"},
      {"a value of the wrong type", R"({"version":"0.15.5","params":{"mix":{"f32":0.5},"os":{"f32":2.0}},"fields":{}})"},
      {"a bare number instead of a tagged value", R"({"version":"0.15.5","params":{"mix":0.5},"fields":{}})"},
      {"two tags in one value", R"({"version":"0.15.5","params":{"mix":{"f32":0.5,"i32":1}},"fields":{}})"},
      {"text that is not UTF-8", "{\"version\":\"\xff\xfe\",\"params\":{},\"fields\":{}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    ProcessorParams p;
    p.mix.set_value(0.25);
    EXPECT_FALSE(load_state_text(p, c.text));
    EXPECT_EQ(p.mix.value(), 0.25f);
  }
}

TEST(SavedState, UnknownIdsAndChoicesAreSkipped) {
  ProcessorParams p;
  ASSERT_TRUE(load_state_text(
      p, R"({"version":"0.1","params":{"gone":{"f32":1.0},"caps":{"string":"zz9"},"feed":{"string":"v5"}},"fields":{}})"));
  EXPECT_EQ(p.caps.index(), 5) << "an unknown capsule id keeps the current one";
  EXPECT_EQ(p.feed.index(), 0) << "the rest is restored";
}

}  // namespace
}  // namespace fusko::processor

namespace fusko::processor {
namespace {

TEST(SavedState, RestoredValuesAreClampedAndNullsAndOddSizesIgnored) {
  struct Case {
    const char* fact;
    const char* params;
    const char* editor;
    float mix;
    std::uint32_t width;
  } cases[] = {
      {"a value above the range is clamped", R"({"mix":{"f32":7.5}})", R"({\"size\":[1043,324]})", 1.0f, 1043},
      {"a null (non-finite) value counts as absent", R"({"mix":{"f32":null}})", R"({\"size\":[1043,324]})", 0.785f, 1043},
      {"an editor size of 0 falls back to the default", R"({})", R"({\"size\":[0,324]})", 0.785f, 1304},
      {"an absurd editor size falls back to the default", R"({})", R"({\"size\":[99999999,324]})", 0.785f, 1304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    ProcessorParams p;
    p.set_editor_size({1200, 300});
    const std::string text = std::string(R"({"version":"0.15.5","params":)") + c.params +
                             R"(,"fields":{"editor-state":")" + c.editor + "\"}}";
    ASSERT_TRUE(load_state_text(p, text));
    EXPECT_EQ(p.mix.value(), c.mix);
    EXPECT_EQ(p.editor_size().width, c.width);
  }
}

}  // namespace
}  // namespace fusko::processor

namespace fusko::processor {
namespace {

TEST(SavedState, TheChosenScaleIsKeptAfterTheSize) {
  ProcessorParams a;
  a.set_editor_size({1956, 597, 150});
  const std::string text = save_state_text(a);
  // The size stays the first member, where builds that know no scale read it.
  EXPECT_NE(text.find(R"("editor-state":"{\"size\":[1956,597],\"scale\":150}")"), std::string::npos) << text;
  ProcessorParams b;
  ASSERT_TRUE(load_state_text(b, text));
  EXPECT_EQ(b.editor_size().width, 1956u);
  EXPECT_EQ(b.editor_size().height, 597u);
  EXPECT_EQ(b.editor_size().scale, 150u);
}

TEST(SavedState, EditorStatesWithAndWithoutAScaleLoad) {
  struct Case {
    const char* fact;
    const char* editor;
    std::uint32_t width, height, scale;
  } cases[] = {
      {"a state from before the scale entries loads its size, no scale chosen", R"({\"size\":[1043,324]})", 1043, 324, 0},
      {"the 200 % entry", R"({\"size\":[2608,796],\"scale\":200})", 2608, 796, 200},
      {"a scale that is not a number is left out", R"({\"size\":[1630,498],\"scale\":\"big\"})", 1630, 498, 0},
      {"an absurd scale is left out", R"({\"size\":[1630,498],\"scale\":50000})", 1630, 498, 0},
      {"a scale beside an absurd size goes with it", R"({\"size\":[0,498],\"scale\":125})", 1304, 398, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    ProcessorParams p;
    p.set_editor_size({1200, 300, 80});
    const std::string text =
        std::string(R"({"version":"0.15.5","params":{},"fields":{"editor-state":")") + c.editor + "\"}}";
    ASSERT_TRUE(load_state_text(p, text));
    EXPECT_EQ(p.editor_size().width, c.width);
    EXPECT_EQ(p.editor_size().height, c.height);
    EXPECT_EQ(p.editor_size().scale, c.scale);
  }
}

}  // namespace
}  // namespace fusko::processor
