// Device changes: the worker's build of three preamps per oversampling mode,
// and the longest process call seen while a capsule change runs in real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "processor/lib.hpp"
#include "processor/rebuild.hpp"

namespace {

using namespace fusko;

void worker_build(benchmark::State& state) {
  processor::RebuildSlot<processor::ProductDevices::Preamp> slot;
  processor::RebuildRequest r;
  r.sample_rate = 48000.0f;
  r.oversampling = static_cast<std::uint8_t>(state.range(0));
  r.capsule = 9;
  r.settings.capsule = 9;
  for (auto _ : state) processor::build_into_slot(r, slot);
}
BENCHMARK(worker_build)->Arg(0)->Arg(1)->Arg(2)->ArgName("os")->Unit(benchmark::kMillisecond);

// Real-time mode: the worker builds, the audio thread only swaps.
void process_during_capsule_changes(benchmark::State& state) {
  processor::ProcessorPlugin plugin;
  framework::BufferConfig config;
  config.sample_rate = 48000.0;
  config.mode = framework::ProcessMode::realtime;
  plugin.initialise(config);
  constexpr std::uint32_t n = 512;
  std::vector<float> l(n), ol(n), orr(n);
  for (std::uint32_t i = 0; i < n; ++i) l[i] = 0.2f * std::sin(0.13f * static_cast<float>(i));
  const float* in[2] = {l.data(), l.data()};
  float* out[2] = {ol.data(), orr.data()};
  framework::AudioBlock b;
  b.in = in;
  b.out = out;
  b.channels = 2;
  b.frames = n;
  double worst_us = 0.0;
  double total_us = 0.0;
  std::size_t calls = 0;
  for (auto _ : state) {
    // One change, then a second of audio (fade, wait for the worker, swap, fade in).
    plugin.processor_params().caps.set_value(static_cast<double>(calls % 10));
    for (int k = 0; k < 94; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      plugin.process(b);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      worst_us = std::max(worst_us, us);
      total_us += us;
      ++calls;
      // Pace like a host (512 samples at 48 kHz = 10.7 ms), so the worker runs meanwhile.
      std::this_thread::sleep_for(std::chrono::microseconds(2000));
    }
  }
  state.counters["worst_call_us"] = worst_us;
  state.counters["mean_call_us"] = total_us / static_cast<double>(calls);
  state.counters["block_budget_us"] = 1e6 * n / 48000.0;
}
BENCHMARK(process_during_capsule_changes)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
