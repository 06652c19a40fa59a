// The plug-in as three threads meet it: audio processing on one, state saves
// and loads and parameter changes on another, device rebuilds on the worker.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "processor/lib.hpp"
#include "processor/saved_state.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::processor {
namespace {

TEST(PluginThreads, StateAndParameterTrafficNeverDisturbsProcessing) {
  ProcessorPlugin plugin;
  framework::BufferConfig config;
  config.sample_rate = 48000.0;
  config.mode = framework::ProcessMode::realtime;  // with the background worker
  ASSERT_TRUE(plugin.initialise(config));

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> audio_events{0};
  std::atomic<bool> output_finite{true};
  constexpr std::uint32_t n = 128;

  std::thread audio([&] {
    std::vector<float> l(n), r(n), ol(n), orr(n);
    for (std::uint32_t i = 0; i < n; ++i) l[i] = r[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    framework::AudioBlock b;
    b.in = in;
    b.out = out;
    b.channels = 2;
    b.frames = n;
    plugin.process(b);  // first touch outside the guard
    test::AllocGuard g;
    for (int k = 0; k < 3000 && !stop.load(); ++k) {
      plugin.process(b);
      for (const float v : ol) output_finite = output_finite && std::isfinite(v);
    }
    audio_events = g.counts().total();
    stop = true;
  });

  // Main thread: saves, loads and edits while the audio runs.
  const std::string caps_mm2 = [] {
    ProcessorParams p;
    p.caps.set_value(9);
    p.os.set_value(2);
    return save_state_text(p);
  }();
  int round = 0;
  while (!stop.load()) {
    const std::string saved = plugin.save_state();
    EXPECT_TRUE(plugin.load_state(round % 2 == 0 ? caps_mm2 : saved));
    plugin.processor_params().caps.set_value(round % 10);
    plugin.processor_params().thresh.set_value(-6.0 - (round % 30));
    ++round;
  }
  audio.join();
  EXPECT_EQ(audio_events.load(), 0u) << "the audio thread allocated, freed or locked";
  EXPECT_TRUE(output_finite.load());
  EXPECT_GT(round, 10);
}

}  // namespace
}  // namespace fusko::processor
