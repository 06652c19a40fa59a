// The audio thread's promise: once activated, process allocates, frees and
// locks nothing, whatever the host automates, capsule changes included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>

#include "clap_fixture.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::test::clap {
namespace {

// The guard would prove nothing if it could not see into the module.
TEST(ClapRealtime, TheGuardSeesWhatTheModuleDoes) {
  FakeHost host;
  std::optional<GuardCounts> saving;
  std::optional<GuardCounts> destroying;
  {
    auto inst = std::make_unique<PluginInstance>(host);
    ASSERT_TRUE(inst->activate(48000.0, 256));  // starts the background worker
    {
      AllocGuard g;
      const auto state = inst->save_state();
      saving = g.counts();
    }
    AllocGuard g;
    inst.reset();  // joins the worker
    destroying = g.counts();
  }
  EXPECT_GT(saving->allocations, 0u) << "saving builds the state text inside the module";
  EXPECT_GT(destroying->frees, 0u) << "destroying frees inside the module";
  if (locks_are_guarded()) {
    EXPECT_GT(destroying->locks, 0u) << "stopping the worker takes its lock";
  }
}

struct Automation {
  std::uint32_t block, offset;
  const char* id;
  double value;
};

// Every kind of change the chain handles per block: smoothed gains, trim
// steps, threshold, capsule / feed / oversampling swaps through the
// background worker, cell and light memory, external sidechain, power.
const Automation automation[] = {
    {1, 0, "mix", 1.0},        {3, 17, "input", 3.0},    {3, 17, "thresh", -30.0}, {3, 100, "output", -3.0},
    {3, 200, "micgain", 20.0}, {5, 5, "trim", 0.2},      {10, 128, "caps", 9.0},   {260, 64, "feed", 0.0},
    {260, 64, "os", 2.0},      {300, 1, "cell", 3.0},    {300, 1, "lmem", 0.0},    {300, 2, "ext", 1.0},
    {320, 0, "power", 0.0},    {340, 0, "power", 1.0},   {360, 10, "caps", 2.0},   {360, 10, "os", 0.0},
    {380, 255, "trim", 0.6},   {400, 0, "thresh", -6.0},
};

TEST(ClapRealtime, ProcessAllocatesFreesAndLocksNothing) {
  constexpr std::uint32_t block = 256;
  constexpr std::uint32_t blocks = 450;
  constexpr double rate = 48000.0;
  FakeHost host;
  PluginInstance inst(host);  // real-time mode: capsule swaps go through the worker
  ASSERT_TRUE(inst.activate(rate, block));
  ASSERT_TRUE(inst.start());

  const Stereo signal = tones(rate, block * blocks);
  const Stereo side = tones(rate, block * blocks, 0.8f);
  ProcessBuffers buf(block);
  InputEvents events(std::size(automation));
  OutputEvents out_events;
  std::vector<float> out_peak(blocks, 0.0f);       // per block, both channels
  std::vector<std::uint32_t> silent(blocks, 0);    // per block: samples exactly 0 on both channels
  bool finite = true;
  int errors = 0;
  GuardCounts counts;

  // The host's audio thread; everything it needs is allocated beforehand.
  std::thread audio([&] {
    AllocGuard guard;
    std::size_t next = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
      const std::size_t at = std::size_t{b} * block;
      std::copy_n(signal.l.begin() + static_cast<std::ptrdiff_t>(at), block, buf.in[0].begin());
      std::copy_n(signal.r.begin() + static_cast<std::ptrdiff_t>(at), block, buf.in[1].begin());
      std::copy_n(side.l.begin() + static_cast<std::ptrdiff_t>(at), block, buf.aux[0].begin());
      std::copy_n(side.r.begin() + static_cast<std::ptrdiff_t>(at), block, buf.aux[1].begin());
      events.clear();
      for (; next < std::size(automation) && automation[next].block == b; ++next)
        events.add_param(automation[next].offset, host_param_id(automation[next].id), automation[next].value);
      if (inst.process(buf.make(block, events.clap(), out_events.clap())) != CLAP_PROCESS_CONTINUE) ++errors;
      for (std::uint32_t i = 0; i < block; ++i) {
        finite = finite && std::isfinite(buf.out[0][i]) && std::isfinite(buf.out[1][i]);
        out_peak[b] = std::max({out_peak[b], std::fabs(buf.out[0][i]), std::fabs(buf.out[1][i])});
        if (buf.out[0][i] == 0.0f && buf.out[1][i] == 0.0f) ++silent[b];
      }
      // A block's worth of wall time, roughly, so the worker can answer.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    counts = guard.counts();
  });
  audio.join();

  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(finite);
  EXPECT_EQ(host.restart_requests(), 0) << "device changes are made in place";
  EXPECT_EQ(host.rescans(), 0);

  // The capsule change in block 10 really went through the device-change
  // path: at MIX 1 the wet path fades out to exact silence (two sines never
  // cross zero together on their own), then comes back.
  EXPECT_EQ(std::accumulate(silent.begin() + 2, silent.begin() + 10, 0u), 0u) << "no silence before the change";
  EXPECT_GE(std::accumulate(silent.begin() + 10, silent.begin() + 60, 0u), 1u) << "silence while swapping";
  EXPECT_GT(out_peak[250], 0.0f) << "the new capsule is playing before the next change";
}

}  // namespace
}  // namespace fusko::test::clap
