#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "processor/chain_harness.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::processor {
namespace {
using test::ChainHarness;
using test::RecordingPreamp;

// Offline: no worker, the change is applied at the first sample the fade reaches 0.
TEST(DeviceChange, OfflineAppliesWhenTheFadeReachesZeroThenFadesIn) {
  ChainHarness h;
  h.build(48000);
  const std::vector<float> z(1, 0.0f);
  h.params.caps.set_value(9);  // MM-2
  int samples = 0;
  while (h.chain->running_capsule() != 9 && samples < 1000) {
    h.run(z, z);
    ++samples;
  }
  // 5 ms at 48 kHz is 240 steps of 1/240; f32 rounding may leave a last sliver.
  EXPECT_GE(samples, 240);
  EXPECT_LE(samples, 241);
  EXPECT_EQ(h.chain->fade_gain(), 0.0f);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(h.chain->preamp(k).settings().capsule, 9);
  EXPECT_EQ(h.chain->wet_delay(), 5u - 1u) << "E = Dcap - MM-2's one-sample delay";
  const std::vector<float> most_of_fade_in(950, 0.0f);
  h.run(most_of_fade_in, most_of_fade_in);
  EXPECT_LT(h.chain->fade_gain(), 1.0f) << "20 ms fade-in is 960 samples";
  const std::vector<float> rest(20, 0.0f);
  h.run(rest, rest);
  EXPECT_EQ(h.chain->fade_gain(), 1.0f);
}

TEST(DeviceChange, ABackAndForthWhileFadingOutNeedsNoRebuild) {
  ChainHarness h;
  h.build(48000);
  const std::vector<float> some(100, 0.0f);
  h.params.feed.set_value(0);
  h.run(some, some);
  EXPECT_LT(h.chain->fade_gain(), 1.0f);
  h.params.feed.set_value(4);  // back to the running feed
  const std::vector<float> more(2000, 0.0f);
  h.run(more, more);
  EXPECT_EQ(h.chain->fade_gain(), 1.0f);
  EXPECT_EQ(h.chain->running_feed(), 4);
  EXPECT_EQ(h.chain->preamp(0).settings_calls(), 0) << "nothing was rebuilt";
}

TEST(DeviceChange, OversamplingChangeKeepsTheLatencyAndSetsTheInternalRate) {
  ChainHarness h;
  h.build(48000);
  EXPECT_FLOAT_EQ(h.chain->preamp(0).rate(), 96000.0f);
  h.params.os.set_value(2);
  const std::vector<float> z(1000, 0.0f);
  h.run(z, z);
  EXPECT_EQ(h.chain->running_oversampling(), 2);
  EXPECT_EQ(h.chain->oversampler(0).mode(), 4);
  EXPECT_FLOAT_EQ(h.chain->preamp(0).rate(), 192000.0f);
  EXPECT_EQ(h.chain->latency(), 50u);
}

// With a worker, the preamps built in the background are swapped in.
TEST(DeviceChange, WorkerBuiltPreampsAreSwappedInForTheLastChoiceOnly) {
  RebuildSlot<RecordingPreamp> slot;
  RebuildWorker worker([&](const RebuildRequest& r) { build_into_slot(r, slot); });
  ChainHarness h;
  h.build(48000, {&slot, &worker});
  const std::vector<float> block(64, 0.0f);
  // Quick changes: 0 → 3 → 9 within the fade-out.
  h.params.caps.set_value(3);
  h.run(block, block);
  h.params.caps.set_value(9);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (h.chain->running_capsule() != 9 && std::chrono::steady_clock::now() < deadline) {
    h.run(block, block);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(h.chain->running_capsule(), 9);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(h.chain->preamp(k).settings().capsule, 9);
    EXPECT_EQ(h.chain->preamp(k).settings_calls(), 0) << "built by the worker, not re-set on the audio thread";
    EXPECT_FLOAT_EQ(h.chain->preamp(k).rate(), 96000.0f);
  }
  std::lock_guard lock(slot.mutex);
  ASSERT_TRUE(slot.prepared.has_value());
  EXPECT_TRUE(slot.prepared->taken);
}

// A worker that never answers: one second of silence, then the change is
// applied on the audio thread.
TEST(DeviceChange, AnUnansweredRequestIsAppliedAfterOneSecond) {
  const std::vector<float> z(1, 0.0f);
  auto samples_until_applied = [&](RebuildLink<RecordingPreamp> link) {
    ChainHarness h;
    h.build(48000, link);
    h.params.caps.set_value(2);
    int samples = 0;
    while (h.chain->running_capsule() != 2 && samples < 100000) {
      h.run(z, z);
      ++samples;
    }
    EXPECT_EQ(h.chain->preamp(0).settings().capsule, 2);
    return samples;
  };
  const int fade_out = samples_until_applied({});  // offline: at the end of the fade
  RebuildSlot<RecordingPreamp> slot;               // nobody fills it
  EXPECT_EQ(samples_until_applied({&slot, nullptr}), fade_out + 48000 - 1)
      << "after the fade, the waiting counter runs up to one second of samples";
}

TEST(DeviceChange, WaitingAllocatesAndLocksNothing) {
  RebuildSlot<RecordingPreamp> slot;
  ChainHarness h;
  h.build(48000, {&slot, nullptr});
  const std::vector<float> z(512, 0.0f);
  h.run(z, z);
  fusko::test::AllocGuard g;
  h.params.caps.set_value(1);
  for (int i = 0; i < 120; ++i) h.run(z, z);  // through the one-second fallback
  EXPECT_EQ(h.chain->running_capsule(), 1);
  EXPECT_EQ(g.counts().total(), 0u);
}

}  // namespace
}  // namespace fusko::processor
