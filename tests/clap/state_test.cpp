// The state and render extensions: the bytes a host stores with its project,
// restoring them (and refusing what is not a state), the requests a load
// makes of the host, and offline rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "clap_fixture.hpp"

namespace fusko::test::clap {
namespace {

std::string count_prefix(std::uint64_t n) {
  std::string p(8, '\0');
  for (int i = 0; i < 8; ++i) p[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFFu);
  return p;
}

std::string with_count(const std::string& text) { return count_prefix(text.size()) + text; }

std::uint64_t read_count(const std::string& bytes) {
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= std::uint64_t{static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)])} << (8 * i);
  return n;
}

constexpr const char* fresh_state_text =
    R"({"version":"0.15.5","params":{"caps":{"string":"fe56001"},"cell":{"string":"vsc3"},)"
    R"("ext":{"bool":false},"feed":{"string":"v60"},"input":{"f32":6.0},"lmem":{"bool":true},)"
    R"("micgain":{"f32":15.0},"mix":{"f32":0.785},"os":{"i32":1},"output":{"f32":0.0},)"
    R"("power":{"bool":true},"thresh":{"f32":-21.2},"trim":{"f32":0.5}},)"
    R"("fields":{"editor-state":"{\"size\":[1304,398]}"}})";

TEST(ClapState, AFreshInstanceSavesItsCountAndCompactJson) {
  FakeHost host;
  PluginInstance inst(host);
  const std::optional<std::string> bytes = inst.save_state();
  ASSERT_TRUE(bytes.has_value());
  ASSERT_GE(bytes->size(), 8u);
  EXPECT_EQ(read_count(*bytes), bytes->size() - 8) << "64-bit little-endian byte count of the text";
  EXPECT_EQ(bytes->substr(8), fresh_state_text);
  EXPECT_EQ(inst.save_state(3), bytes) << "a stream that takes 3 bytes per write gets the same bytes";
}

TEST(ClapState, SaveAndLoadRestoreEveryValueBitForBit) {
  FakeHost host;
  PluginInstance source(host);
  // Values chosen to have no short decimal form in binary.
  source.flush_set("mix", 0.785);
  source.flush_set("os", 2.0);    // 4x
  source.flush_set("caps", 9.0);  // MM-2
  source.flush_set("input", -0.1);
  source.flush_set("thresh", -21.2);
  source.flush_set("output", 1.0 / 3.0);
  source.flush_set("trim", 0.125);
  source.flush_set("micgain", 33.3);
  source.flush_set("cell", 7.0);
  source.flush_set("feed", 0.0);
  source.flush_set("ext", 1.0);
  source.flush_set("lmem", 0.0);
  source.flush_set("power", 0.0);
  const std::optional<std::string> bytes = source.save_state();
  ASSERT_TRUE(bytes.has_value());

  struct Case {
    const char* fact;
    std::size_t chunk;
  };
  const Case cases[] = {
      {"a stream that hands everything at once", 0},
      {"a stream that hands out 5 bytes per read", 5},
      {"a stream that hands out 1 byte per read", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    PluginInstance target(host);
    target.flush_set("mix", 0.3);
    target.flush_set("os", 0.0);
    target.flush_set("caps", 0.0);
    ASSERT_TRUE(target.load_state(*bytes, c.chunk));
    EXPECT_EQ(target.all_values(), source.all_values());
    EXPECT_EQ(target.value("mix"), static_cast<double>(0.785f));
    EXPECT_EQ(target.value_to_text("os", target.value("os")), std::optional<std::string>("4x"));
    EXPECT_EQ(target.value_to_text("caps", target.value("caps")), std::optional<std::string>("MM-2"));
    EXPECT_EQ(target.save_state(), bytes) << "saving again gives the same bytes";
  }
}

TEST(ClapState, WhatIsNotAStateIsRefusedAndChangesNothing) {
  const std::string text = fresh_state_text;
  const std::string half = text.substr(0, text.size() / 2);
  struct Case {
    const char* fact;
    std::string bytes;
  };
  const Case cases[] = {
      {"text that is not JSON", with_count("not json")},
      {"JSON cut off in the middle", with_count(half)},
      {"a stream that ends before its count", count_prefix(text.size()) + half},
      {"a count cut short", count_prefix(text.size()).substr(0, 4)},
      {"an empty stream", ""},
      {"a JSON array", with_count("[1,2]")},
      {"an object without params", with_count(R"({"version":"0.15.5","fields":{}})")},
      {"a count far beyond any state", count_prefix(std::uint64_t{1} << 40) + text},
  };
  FakeHost host;
  PluginInstance inst(host);
  inst.flush_set("mix", 0.3);
  inst.flush_set("os", 0.0);
  inst.flush_set("caps", 2.0);
  ASSERT_TRUE(inst.activate(48000.0));
  const std::vector<double> before = inst.all_values();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    host.clear_records();
    EXPECT_FALSE(inst.load_state(c.bytes));
    EXPECT_EQ(inst.all_values(), before);
    EXPECT_EQ(host.rescans(), 0);
    EXPECT_EQ(host.restart_requests(), 0);
  }
}

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFFu);
  return out;
}

// Random bytes where a host's saved state should be, the way the CLAP
// validator tries it (ten streams of 1 MiB) and in short streams whose count
// prefix matches their length, so that the bytes reach the JSON reader: every
// one is refused, changes no value and asks nothing of the host.
TEST(ClapState, RandomStreamsAreRefusedAndChangeNothing) {
  struct Case {
    const char* fact;
    int streams;
    std::size_t max_length;
    bool counted;  // a count prefix that matches the random text's length
  };
  const Case cases[] = {
      {"1 MiB of random bytes, as the validator sends", 10, std::size_t{1} << 20, false},
      {"short random streams", 20000, 64, false},
      {"short random texts behind a count that matches them", 20000, 64, true},
  };
  FakeHost host;
  PluginInstance inst(host);
  inst.flush_set("mix", 0.3);
  inst.flush_set("caps", 2.0);
  const std::vector<double> before = inst.all_values();
  // A fixed seed: a failure names a stream that the next run makes again.
  std::mt19937_64 rng(20270102);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    host.clear_records();
    for (int i = 0; i < c.streams; ++i) {
      const std::size_t n = c.max_length > 64 ? c.max_length : static_cast<std::size_t>(rng() % c.max_length);
      const std::string text = random_bytes(rng, n);
      ASSERT_FALSE(inst.load_state(c.counted ? count_prefix(n) + text : text)) << "stream " << i << ", " << n << " bytes";
    }
    EXPECT_EQ(inst.all_values(), before);
    EXPECT_EQ(host.rescans(), 0);
    EXPECT_EQ(host.restart_requests(), 0);
  }
}

TEST(ClapState, ALoadTellsTheHostAndAsksActiveInstancesForARestart) {
  struct Case {
    const char* fact;
    bool active;
    int restarts;
  };
  const Case cases[] = {
      {"inactive: values rescanned, no restart", false, 0},
      {"active: values rescanned and a restart requested to rebuild the chain", true, 1},
  };
  FakeHost host;
  PluginInstance source(host);
  source.flush_set("caps", 9.0);
  source.flush_set("os", 2.0);
  const std::string bytes = source.save_state().value_or("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    PluginInstance inst(host);
    if (c.active) {
      ASSERT_TRUE(inst.activate(48000.0));
    }
    host.clear_records();
    ASSERT_TRUE(inst.load_state(bytes));
    EXPECT_EQ(host.restart_requests(), c.restarts);
    ASSERT_GE(host.rescans(), 1);
    EXPECT_NE(host.rescan_flags(0) & CLAP_PARAM_RESCAN_VALUES, 0u);
    // The host's restart: the chain is rebuilt at the same latency.
    inst.deactivate();
    ASSERT_TRUE(inst.activate(96000.0));
    EXPECT_EQ(inst.latency()->get(inst.plugin()), 89u);
  }
}

TEST(ClapRender, OfflineAndRealtimeModesAreAccepted) {
  FakeHost host;
  PluginInstance inst(host);
  const clap_plugin_render_t* render_ext = inst.render();
  EXPECT_FALSE(render_ext->has_hard_realtime_requirement(inst.plugin()));
  EXPECT_TRUE(render_ext->set(inst.plugin(), CLAP_RENDER_OFFLINE));
  EXPECT_TRUE(render_ext->set(inst.plugin(), CLAP_RENDER_REALTIME));
  EXPECT_FALSE(render_ext->set(inst.plugin(), 7)) << "an unknown mode is refused";
}

// Offline, capsule and oversampling changes are made in the audio thread's
// own time, so the same input and automation render the same output every
// time, and the dry path stays exact.
TEST(ClapRender, OfflineRenderWithDeviceChangesIsRepeatableAndKeepsTheDryPathExact) {
  const Stereo in = tones(48000.0, 48000);
  const std::vector<TimedParam> events = {
      {4000, "caps", 9.0}, {12000, "os", 2.0}, {20000, "feed", 0.0}, {30000, "caps", 2.0}, {30000, "os", 0.0}};
  FakeHost host;
  Stereo first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    PluginInstance inst(host);
    ASSERT_TRUE(inst.render()->set(inst.plugin(), CLAP_RENDER_OFFLINE));
    ASSERT_TRUE(inst.activate(48000.0, 512));
    ASSERT_TRUE(inst.start());
    const Stereo out = render(inst, in, events);
    for (std::size_t i = 0; i < out.frames(); ++i)
      ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
    if (run == 0) {
      first = out;
    } else {
      EXPECT_TRUE(out.l == first.l && out.r == first.r);
    }
  }

  PluginInstance dry(host);
  ASSERT_TRUE(dry.render()->set(dry.plugin(), CLAP_RENDER_OFFLINE));
  dry.flush_set("mix", 0.0);
  ASSERT_TRUE(dry.activate(48000.0, 512));
  ASSERT_TRUE(dry.start());
  const Stereo out = render(dry, in, events);
  for (std::size_t t = 0; t < out.frames(); ++t) {
    const float l = t >= 50 ? in.l[t - 50] : 0.0f;
    const float r = t >= 50 ? in.r[t - 50] : 0.0f;
    ASSERT_TRUE(out.l[t] == l && out.r[t] == r) << t;
  }
  EXPECT_EQ(host.restart_requests(), 0) << "device changes need no restart";
}

}  // namespace
}  // namespace fusko::test::clap
