// State through the VST3 streams in the plug-in's own byte format: saved,
// restored in another instance, damaged streams refused without a change,
// the component state handed to the controller, a state loaded while the
// host processes taking effect through a fresh activation, and a state asked
// for while a block carries a value to the plug-in holding that value.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "vst3_fixture.hpp"

namespace fusko::test::vst3 {
namespace {

std::uint64_t count_of(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= std::uint64_t{bytes[static_cast<std::size_t>(i)]} << (8 * i);
  return n;
}

std::vector<std::uint8_t> record(const std::string& text) {
  std::vector<std::uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::uint64_t{text.size()} >> (8 * i));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

TEST(Vst3State, IsTheByteCountAndTheCompactJsonOfTheState) {
  Instance inst;
  const auto bytes = inst.state();
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(count_of(bytes), bytes.size() - 8) << "64-bit little-endian count of what follows";
  const std::string text(bytes.begin() + 8, bytes.end());
  EXPECT_EQ(text,
            "{\"version\":\"0.15.5\",\"params\":{\"caps\":{\"string\":\"fe56001\"},\"cell\":{\"string\":\"vsc3\"},"
            "\"ext\":{\"bool\":false},\"feed\":{\"string\":\"v60\"},\"input\":{\"f32\":6.0},\"lmem\":{\"bool\":true},"
            "\"micgain\":{\"f32\":15.0},\"mix\":{\"f32\":0.785},\"os\":{\"i32\":1},\"output\":{\"f32\":0.0},"
            "\"power\":{\"bool\":true},\"thresh\":{\"f32\":-21.2},\"trim\":{\"f32\":0.5}},"
            "\"fields\":{\"editor-state\":\"{\\\"size\\\":[1304,398]}\"}}");
}

TEST(Vst3State, RestoresInAnotherInstanceBitForBit) {
  Instance a;
  for (const auto& [id, v] : {std::pair{"mix", 0.3}, {"os", 1.0}, {"caps", 1.0}, {"ext", 1.0}, {"input", 0.1}})
    ASSERT_EQ(a.ctrl()->set_parameter_normalised(a.controller, param_id(id), v), V3_OK);
  const auto saved = a.state();
  Instance b;
  ComponentHandler handler;
  ASSERT_EQ(b.ctrl()->set_component_handler(b.controller, handler.handler()), V3_OK);
  ASSERT_EQ(b.load(saved), V3_OK);
  EXPECT_EQ(b.state(), saved);
  for (const char* id : {"mix", "os", "caps", "ext", "input", "thresh"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(b.normalised(id), a.normalised(id));
  }
  ASSERT_FALSE(handler.restarts.empty());
  EXPECT_NE(handler.restarts.back() & V3_RESTART_PARAM_VALUES_CHANGED, 0) << "the host is told to read the values again";
  ASSERT_EQ(b.ctrl()->set_component_handler(b.controller, nullptr), V3_OK);
}

TEST(Vst3State, DamagedStreamsAreRefusedAndChangeNothing) {
  Instance source;
  ASSERT_EQ(source.ctrl()->set_parameter_normalised(source.controller, param_id("mix"), 0.0), V3_OK);
  const auto good = source.state();
  const std::string text(good.begin() + 8, good.end());
  auto truncated = good;
  truncated.resize(good.size() - 10);
  auto overlong = good;
  overlong[0] = static_cast<std::uint8_t>(overlong[0] + 1);  // claims a byte more than there is
  auto broken_json = record(text.substr(0, text.size() - 1));
  struct Case {
    const char* fact;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"an empty stream", {}},
      {"half a byte count", {good.begin(), good.begin() + 4}},
      {"a count with nothing after it", {good.begin(), good.begin() + 8}},
      {"the text cut short", truncated},
      {"a count one beyond the text", overlong},
      {"JSON missing its last brace", broken_json},
      {"JSON without params", record("{\"version\":\"0.15.5\",\"fields\":{}}")},
      {"not JSON at all", record("mix=0")},
      {"a count of 2^63", {0, 0, 0, 0, 0, 0, 0, 0x80, '{', '}'}},
  };
  Instance inst;
  const auto before = inst.state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_NE(inst.load(c.bytes), V3_OK);
    EXPECT_EQ(inst.state(), before) << "nothing changed";
  }
  EXPECT_EQ(inst.load(good), V3_OK) << "and a whole state still loads";
  EXPECT_EQ(inst.normalised("mix"), 0.0);
}

// The controller is the component: the state it is handed only has to be whole.
TEST(Vst3State, TheControllerTakesTheComponentStateAsItIs) {
  Instance inst;
  const auto good = inst.state();
  MemoryStream whole(good);
  EXPECT_EQ(inst.ctrl()->set_component_state(inst.controller, whole.stream()), V3_OK);
  EXPECT_EQ(whole.position, good.size()) << "read through to its end";
  MemoryStream cut(std::vector<std::uint8_t>(good.begin(), good.end() - 1));
  EXPECT_NE(inst.ctrl()->set_component_state(inst.controller, cut.stream()), V3_OK);
  MemoryStream own;
  EXPECT_EQ(inst.ctrl()->get_state(inst.controller, own.stream()), V3_OK);
  EXPECT_TRUE(own.bytes.empty()) << "no controller state of its own";
  EXPECT_EQ(inst.ctrl()->set_state(inst.controller, own.stream()), V3_OK);
}

// Loaded while processing, a state re-activates the plug-in: what follows is
// what a fresh instance with that state gives, none of the earlier history.
TEST(Vst3State, AStateLoadedWhileProcessingStartsThePluginAfresh) {
  Instance source;
  for (const auto& [id, v] : {std::pair{"caps", 1.0}, {"os", 1.0}, {"input", 0.8}})
    ASSERT_EQ(source.ctrl()->set_parameter_normalised(source.controller, param_id(id), v), V3_OK);
  const auto saved = source.state();
  const Stereo in = tones(48000.0, 4800);

  Instance fresh;
  ASSERT_EQ(fresh.load(saved), V3_OK);
  ASSERT_TRUE(fresh.activate(48000.0, 480, V3_REALTIME));
  ASSERT_TRUE(fresh.start());
  const Stereo expected = fresh.render(in, {}, 480);

  Instance running;
  ComponentHandler handler;
  ASSERT_EQ(running.ctrl()->set_component_handler(running.controller, handler.handler()), V3_OK);
  ASSERT_TRUE(running.activate(48000.0, 480, V3_REALTIME));
  ASSERT_TRUE(running.start());
  running.render(tones(48000.0, 4800, 0.8f), {}, 480);  // a history of its own
  ASSERT_EQ(running.load(saved), V3_OK);
  EXPECT_EQ(first_difference(running.render(in, {}, 480), expected), none);
  ASSERT_EQ(running.ctrl()->set_component_handler(running.controller, nullptr), V3_OK);
}

// The same with the audio running on a thread of its own: the load waits for
// the block under way at most, blocks during the re-activation are silent,
// and the state's MIX 0 then passes the input through delayed.
TEST(Vst3State, AStateLoadedWhileAnotherThreadProcessesTakesEffect) {
  Instance source;
  ASSERT_EQ(source.ctrl()->set_parameter_normalised(source.controller, param_id("mix"), 0.0), V3_OK);
  const auto saved = source.state();

  Instance inst;
  ASSERT_TRUE(inst.activate(48000.0, 256, V3_REALTIME));
  ASSERT_TRUE(inst.start());
  const Stereo in = tones(48000.0, 256);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> finite{true};
  std::thread audio([&] {
    Stereo out{std::vector<float>(256), std::vector<float>(256)};
    ParamChanges none_changes;
    while (!stop.load()) {
      inst.process(in, out, 0, 256, none_changes.changes());
      for (const float v : out.l) finite = finite && std::isfinite(v);
      ++blocks;
    }
  });
  while (blocks.load() < 20) std::this_thread::yield();
  EXPECT_EQ(inst.load(saved), V3_OK);
  const int at_load = blocks.load();
  while (blocks.load() < at_load + 20) std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_TRUE(finite.load());

  const Stereo long_in = tones(48000.0, 2560);
  const Stereo out = inst.render(long_in, {}, 256);
  const std::size_t d = inst.latency();
  std::size_t mismatches = 0;
  for (std::size_t i = d; i < long_in.frames(); ++i) mismatches += out.l[i] != long_in.l[i - d];
  EXPECT_EQ(mismatches, 0u) << "the state's MIX 0 is in force";
}

// Parameter changes with no points that hold the block reading them until
// released: the block is under way, with whatever it took, for as long as
// the test wants.
class HeldChanges {
public:
  v3_param_changes** changes() noexcept { return reinterpret_cast<v3_param_changes**>(&face_); }
  void wait_until_read() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return read_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

private:
  static v3_result V3_API query(void* p, const v3_tuid, void** obj) {
    *obj = p;
    return V3_OK;
  }
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  static int32_t V3_API count(void* p) {
    HeldChanges& self = self_of<HeldChanges>(p);
    std::unique_lock lock(self.mutex_);
    self.read_ = true;
    self.cv_.notify_all();
    self.cv_.wait(lock, [&] { return self.released_; });
    return 0;
  }
  static v3_param_value_queue** V3_API data(void*, int32_t) { return nullptr; }
  static v3_param_value_queue** V3_API add(void*, v3_param_id*, int32_t*) { return nullptr; }
  static constexpr v3_param_changes_cpp table = {{&query, &ref, &unref}, {&count, &data, &add}};
  Iface<HeldChanges> face_{&table, this};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool read_ = false, released_ = false;
};

// A host that asks for the state right after setting a value, while the
// block that carries the value to the plug-in is still under way on the
// audio thread, gets a state with that value.
TEST(Vst3State, AStateAskedForWhileTheBlockCarryingAValueRunsHoldsIt) {
  Instance inst;
  ASSERT_TRUE(inst.activate(48000.0, 256, V3_REALTIME));
  ASSERT_TRUE(inst.start());
  ASSERT_EQ(inst.ctrl()->set_parameter_normalised(inst.controller, param_id("os"), 1.0), V3_OK);  // 4x
  const Stereo in = tones(48000.0, 256);
  Stereo out{std::vector<float>(256), std::vector<float>(256)};
  HeldChanges held;
  std::thread audio([&] { inst.process(in, out, 0, 256, held.changes()); });
  held.wait_until_read();
  std::thread host_audio_resumes([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.release();
  });
  const auto saved = inst.state();
  host_audio_resumes.join();
  audio.join();
  const std::string text(saved.begin() + std::min<std::ptrdiff_t>(8, std::ssize(saved)), saved.end());
  EXPECT_NE(text.find("\"os\":{\"i32\":2}"), std::string::npos) << text;
}

}  // namespace
}  // namespace fusko::test::vst3
