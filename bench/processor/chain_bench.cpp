// One chain sample of the plug-in as built, per oversampling mode, at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "processor/lib.hpp"

namespace {

using fusko::processor::ProcessorPlugin;

void chain_block(benchmark::State& state) {
  ProcessorPlugin plugin;
  plugin.processor_params().os.set_value(static_cast<double>(state.range(0)));
  fusko::framework::BufferConfig config;
  config.sample_rate = 48000.0;
  config.mode = fusko::framework::ProcessMode::offline;
  plugin.initialise(config);
  constexpr std::uint32_t n = 512;
  std::vector<float> l(n), r(n), ol(n), orr(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    l[i] = 0.3f * std::sin(0.0654f * static_cast<float>(i));
    r[i] = 0.3f * std::sin(0.0411f * static_cast<float>(i));
  }
  const float* in[2] = {l.data(), r.data()};
  float* out[2] = {ol.data(), orr.data()};
  fusko::framework::AudioBlock b;
  b.in = in;
  b.out = out;
  b.channels = 2;
  b.frames = n;
  for (auto _ : state) {
    plugin.process(b);
    benchmark::DoNotOptimize(ol.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(chain_block)->Arg(0)->Arg(1)->Arg(2)->ArgName("os");

}  // namespace

BENCHMARK_MAIN();
