// Every build this processor can run computes the same samples, bit for bit:
// the levels differ in instructions, never in arithmetic (no FMA contraction,
// no fast-math), so results pinned by tests hold whichever build a host gets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "clap_host/event_lists.hpp"
#include "clap_host/host.hpp"
#include "clap_host/instance.hpp"
#include "clap_host/module.hpp"

namespace fusko::test::loader {
namespace {

int this_processor() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("x86-64-v4")   ? 4
         : __builtin_cpu_supports("x86-64-v3") ? 3
         : __builtin_cpu_supports("x86-64-v2") ? 2
                                               : 1;
}

clap_id host_param_id(std::string_view id) {
  std::uint32_t h = 2166136261u;
  for (const char c : id) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h & 0x7FFFFFFFu;
}

// One second of two tones through a build with 4x oversampling (the
// filters are long multiply-add chains), offline so that no background work
// can land at a different sample.
std::vector<float> render(const std::string& path) {
  auto module = clap_host::ClapModule::open(path);
  if (!module) {
    ADD_FAILURE() << module.error();
    return {};
  }
  clap_host::Host host({"fusko loader tests", "ZELK", "https://zelk.example", "1"});
  auto instance = clap_host::Instance::create(*module, host, "");
  if (!instance) {
    ADD_FAILURE() << instance.error();
    return {};
  }
  clap_host::Instance& inst = **instance;
  EXPECT_TRUE(inst.set_render_mode(CLAP_RENDER_OFFLINE));
  double os = 0;
  EXPECT_TRUE(inst.params()->text_to_value(&inst.plugin(), host_param_id("os"), "4x", &os));
  clap_host::InputEvents settings(4);
  clap_host::OutputEvents reports(16);
  settings.add_param_value(host_param_id("os"), os, 0);
  settings.add_param_value(host_param_id("input"), 18.0, 0);
  EXPECT_TRUE(inst.flush_params(settings, reports));

  constexpr double rate = 48000;
  constexpr std::uint32_t block = 512, frames = 48000;
  EXPECT_TRUE(inst.activate(rate, 1, block));
  EXPECT_TRUE(inst.start_processing());
  std::vector<float> in_l(block), in_r(block), out_l(block), out_r(block), all;
  float* in_ptrs[2] = {in_l.data(), in_r.data()};
  float* out_ptrs[2] = {out_l.data(), out_r.data()};
  clap_audio_buffer_t in{}, out{};
  in.data32 = in_ptrs;
  in.channel_count = 2;
  out.data32 = out_ptrs;
  out.channel_count = 2;
  clap_host::InputEvents no_events(1);
  clap_host::OutputEvents out_events(64);
  for (std::uint32_t at = 0; at < frames; at += block) {
    for (std::uint32_t i = 0; i < block; ++i) {
      const double t = (at + i) / rate;
      in_l[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
      in_r[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1250 * t));
    }
    clap_process_t p{};
    p.steady_time = at;
    p.frames_count = block;
    p.audio_inputs = &in;
    p.audio_inputs_count = 1;
    p.audio_outputs = &out;
    p.audio_outputs_count = 1;
    p.in_events = no_events.clap();
    p.out_events = out_events.clap();
    out_events.clear();
    EXPECT_NE(inst.process(p), CLAP_PROCESS_ERROR);
    all.insert(all.end(), out_l.begin(), out_l.end());
    all.insert(all.end(), out_r.begin(), out_r.end());
  }
  return all;
}

TEST(LoaderLevels, EveryRunnableBuildComputesTheSameSamples) {
  std::vector<int> levels;
  for (const char* p = FUSKO_BUILT_LEVELS; *p != '\0'; ++p)
    if (*p >= '1' && *p <= '4' && *p - '0' <= this_processor()) levels.push_back(*p - '0');
  if (levels.size() < 2) GTEST_SKIP() << "fewer than two builds this processor can run";

  const auto path = [](int level) {
    return std::string(FUSKO_VARIANTS_DIR) + "/fusko-v" + std::to_string(level) + ".so";
  };
  const std::vector<float> reference = render(path(levels.back()));
  ASSERT_FALSE(reference.empty());
  bool some_sound = false;
  for (const float x : reference) some_sound = some_sound || std::abs(x) > 1e-3f;
  ASSERT_TRUE(some_sound) << "the comparison needs a signal";
  for (const int level : levels) {
    SCOPED_TRACE("v" + std::to_string(level) + " against v" + std::to_string(levels.back()));
    const std::vector<float> samples = render(path(level));
    ASSERT_EQ(samples.size(), reference.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
      differing += std::memcmp(&samples[i], &reference[i], sizeof(float)) != 0;
    EXPECT_EQ(differing, 0u) << "bit-exact: the same operations in the same order";
  }
}

}  // namespace
}  // namespace fusko::test::loader
