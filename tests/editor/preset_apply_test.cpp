// Applying presets through a recording parameter-setting context: which
// parameters change, to what, and as how many gestures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "editor/preset_apply.hpp"
#include "editor/preset_reader.hpp"
#include "folder_fixture.hpp"

namespace fusko::editor {
namespace {

struct Event {
  char kind;  // 'b' begin, 's' set, 'e' end
  std::string id;
  double normalised;
};

// Records every call and, like the host would, sets the value it was given.
class RecordingContext final : public ParamSettingContext {
public:
  explicit RecordingContext(processor::ProcessorParams& target) : target_(target) {}
  void begin_gesture(const framework::Param& p) override { events.push_back({'b', p.id(), 0.0}); }
  void set_normalised(const framework::Param& p, double n) override {
    events.push_back({'s', p.id(), n});
    framework::Param* own = target_.set().find(p.id());
    own->set_value(own->from_normalised(n));
  }
  void end_gesture(const framework::Param& p) override { events.push_back({'e', p.id(), 0.0}); }

  // Ids set, in order; checks each set is one begin-set-end gesture.
  std::vector<std::string> gestures() const {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < events.size(); i += 3) {
      EXPECT_LE(i + 3, events.size());
      if (i + 3 > events.size()) break;
      EXPECT_EQ(events[i].kind, 'b');
      EXPECT_EQ(events[i + 1].kind, 's');
      EXPECT_EQ(events[i + 2].kind, 'e');
      EXPECT_EQ(events[i].id, events[i + 1].id);
      EXPECT_EQ(events[i].id, events[i + 2].id);
      ids.push_back(events[i].id);
    }
    return ids;
  }

  std::vector<Event> events;

private:
  processor::ProcessorParams& target_;
};

// Every parameter away from its default, excluded ones included.
void move_everything(processor::ProcessorParams& p) {
  p.input.set_value(-3.0);
  p.thresh.set_value(-30.0);
  p.output.set_value(4.0);
  p.mix.set_value(0.2);
  p.cell.set_value(6);
  p.caps.set_value(9);
  p.feed.set_value(0);
  p.trim.set_value(0.1);
  p.micgain.set_value(33.0);
  p.ext.set_value(1);
  p.os.set_value(2);
  p.lmem.set_value(0);
  p.power.set_value(0);
}

Preset loaded(const std::string& params_members) {
  auto r = load_preset_text(test::preset_json("t", params_members));
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(r).value() : Preset{};
}

TEST(PresetApply, TheFactoryPresetRestoresAllButTheSessionSettings) {
  processor::ProcessorParams p;
  move_everything(p);
  RecordingContext ctx(p);
  apply_preset(make_factory_preset(), p, ctx);
  // In the parameter set's own order, one gesture each.
  EXPECT_EQ(ctx.gestures(), (std::vector<std::string>{"input", "thresh", "output", "mix", "cell", "caps", "feed",
                                                      "trim", "micgain", "lmem"}));
  const processor::ProcessorParams fresh;
  for (std::size_t i = 0; i < p.set().size(); ++i) {
    const framework::Param& a = p.set().at(i);
    SCOPED_TRACE(a.id());
    if (is_excluded_param(a.id()))
      EXPECT_NE(a.value(), fresh.set().at(i).value());  // still moved
    else
      EXPECT_EQ(a.value(), fresh.set().at(i).value());  // bit-exact: the default's own float
  }
}

TEST(PresetApply, EachValueInAPresetHasItsStatedEffect) {
  struct Case {
    const char* fact;
    const char* members;
    const char* id;
    float expected;  // plain value after applying
  };
  // Start from moved values: a parameter that ends at its default was reset.
  const Case cases[] = {
      {"a float is set as a plain value", R"("thresh": {"f32": -12.5})", "thresh", -12.5f},
      {"a missing parameter returns to its default", R"("mix": {"f32": 0.5})", "thresh", -21.2f},
      {"a choice is set by its id", R"("caps": {"string": "t1"})", "caps", 0.0f},
      {"a bool is set", R"("lmem": {"bool": true})", "lmem", 1.0f},
      {"a float above the range is clamped", R"("input": {"f32": 100.0})", "input", 24.0f},
      {"a float below the range is clamped", R"("micgain": {"f32": -5})", "micgain", 0.0f},
      {"a non-finite float counts as missing: the default stands", R"("output": {"f32": null})", "output", 0.0f},
      {"a float too large for 32 bits counts as missing", R"("output": {"f32": 1e300})", "output", 0.0f},
      {"a value of the wrong kind counts as missing", R"("mix": {"bool": true})", "mix", 0.785f},
      {"a choice id naming no variant leaves the parameter where it was", R"("caps": {"string": "sm58"})", "caps", 9.0f},
      {"a string for a float parameter leaves it where it was", R"("trim": {"string": "high"})", "trim", 0.1f},
      {"the excluded os keeps its value", R"("os": {"i32": 0})", "os", 2.0f},
      {"the excluded power keeps its value", R"("power": {"bool": true})", "power", 0.0f},
      {"the excluded ext keeps its value", R"("ext": {"bool": false})", "ext", 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    processor::ProcessorParams p;
    move_everything(p);
    RecordingContext ctx(p);
    apply_preset(loaded(c.members), p, ctx);
    EXPECT_EQ(p.set().find(c.id)->value(), c.expected);
  }
}

TEST(PresetApply, AnUnknownCapsuleLeavesItAloneWhileTheRestIsApplied) {
  processor::ProcessorParams p;
  move_everything(p);
  RecordingContext ctx(p);
  apply_preset(loaded(R"("caps": {"string": "sm58"}, "feed": {"string": "v12"}, "mix": {"f32": 0.5},
                         "loudness": {"f32": 3.0})"),
               p, ctx);
  EXPECT_EQ(p.caps.value(), 9.0f);
  EXPECT_EQ(p.feed.value(), 6.0f);
  EXPECT_EQ(p.mix.value(), 0.5f);
  const auto ids = ctx.gestures();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "caps"), 0);
  EXPECT_EQ(ids.size(), 9u);  // the ten stored parameters but caps
}

TEST(PresetApply, EqualValuesMakeNoGestures) {
  processor::ProcessorParams p;
  move_everything(p);
  RecordingContext ctx(p);
  apply_preset(preset_from_params(p, "same", "User"), p, ctx);
  EXPECT_TRUE(ctx.events.empty());
  // The same through the file text: the shortest float text reads back bit-exactly.
  const processor::ProcessorParams fresh;
  apply_preset(loaded(R"("input": {"f32": 6.0}, "thresh": {"f32": -21.2}, "output": {"f32": 0.0},
                         "mix": {"f32": 0.785}, "cell": {"string": "vsc3"}, "caps": {"string": "fe56001"},
                         "feed": {"string": "v60"}, "trim": {"f32": 0.5}, "micgain": {"f32": 15.0},
                         "lmem": {"bool": true})"),
               fresh, ctx);
  EXPECT_TRUE(ctx.events.empty());
}

TEST(PresetApply, SetValuesAreTheParametersOwnNormalisedValues) {
  processor::ProcessorParams p;
  RecordingContext ctx(p);
  apply_preset(loaded(R"("thresh": {"f32": -6.0}, "feed": {"string": "v50"})"), p, ctx);
  ASSERT_EQ(ctx.gestures(), (std::vector<std::string>{"thresh", "feed"}));
  EXPECT_EQ(ctx.events[1].normalised, 1.0);  // top of -36 … -6
  EXPECT_EQ(ctx.events[4].normalised, 0.5);  // index 3 of 0 … 6
}

}  // namespace
}  // namespace fusko::editor
