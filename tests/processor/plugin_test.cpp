// The plug-in object with the device models it ships with.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "processor/lib.hpp"

namespace fusko::processor {
namespace {

struct Rendered {
  std::vector<float> l, r;
};

Rendered render(ProcessorPlugin& plugin, const std::vector<float>& in) {
  Rendered out{std::vector<float>(in.size()), std::vector<float>(in.size())};
  constexpr std::size_t block = 256;
  for (std::size_t pos = 0; pos < in.size(); pos += block) {
    const auto n = static_cast<std::uint32_t>(std::min(block, in.size() - pos));
    const float* ins[2] = {in.data() + pos, in.data() + pos};
    float* outs[2] = {out.l.data() + pos, out.r.data() + pos};
    framework::AudioBlock b;
    b.in = ins;
    b.out = outs;
    b.channels = 2;
    b.frames = n;
    plugin.process(b);
  }
  return out;
}

// One absurd but finite sample must not silence the wet path for good.
TEST(ProcessorPlugin, RecoversFromAHugeFiniteInputSample) {
  for (const float huge : {FLT_MAX, -FLT_MAX, 1e30f}) {
    SCOPED_TRACE(huge);
    ProcessorPlugin plugin;
    plugin.processor_params().mix.set_value(1.0);
    framework::BufferConfig config;
    config.sample_rate = 48000;
    config.mode = framework::ProcessMode::offline;
    ASSERT_TRUE(plugin.initialise(config));
    std::vector<float> in(48000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.1f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / 48000.0f);
    in[1000] = huge;
    const Rendered out = render(plugin, in);
    double late_energy = 0.0;
    for (std::size_t i = 0; i < out.l.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out.l[i])) << i;
      if (i >= 40000) late_energy += static_cast<double>(out.l[i]) * out.l[i];
    }
    // A 0.1 tone through the chain at MIX 1 is well above -60 dBFS once the transient has passed.
    EXPECT_GT(late_energy / 8000.0, 1e-6);
  }
}

}  // namespace
}  // namespace fusko::processor

namespace fusko::processor {
namespace {

TEST(ProcessorPlugin, RestoredChoicesAreBuiltAtInitialiseWithoutAFade) {
  ProcessorPlugin saved;
  saved.processor_params().os.set_value(2);
  saved.processor_params().caps.set_value(9);  // MM-2
  const std::string state = saved.save_state();

  ProcessorPlugin plugin;
  framework::BufferConfig config;
  config.sample_rate = 48000;
  config.mode = framework::ProcessMode::offline;
  ASSERT_TRUE(plugin.initialise(config));
  ASSERT_TRUE(plugin.load_state(state));
  ASSERT_TRUE(plugin.initialise(config));  // what the host's restart does
  ASSERT_NE(plugin.chain(), nullptr);
  EXPECT_EQ(plugin.chain()->running_capsule(), 9);
  EXPECT_EQ(plugin.chain()->running_oversampling(), 2);
  const std::vector<float> in(64, 0.0f);
  render(plugin, in);
  EXPECT_EQ(plugin.chain()->fade_gain(), 1.0f) << "no fade: nothing was pending";
  EXPECT_EQ(plugin.latency(), 50u);
}

}  // namespace
}  // namespace fusko::processor
