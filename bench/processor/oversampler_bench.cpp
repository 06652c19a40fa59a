// The oversampler's own cost for two channels, with a preamp that passes the
// signal on: one channel after the other against both together, per mode
// (3 and 4 rise one and two octaves, 0 falls two).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "processor/oversampler.hpp"

namespace {

using fusko::processor::Oversampler;

struct PassPreamp {
  float process(float x) noexcept { return x; }
};

constexpr std::size_t frames = 512;

std::array<std::vector<float>, 2> tones() {
  std::array<std::vector<float>, 2> t{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t i = 0; i < frames; ++i) {
    t[0][i] = 0.3f * std::sin(0.0654f * static_cast<float>(i));
    t[1][i] = 0.3f * std::sin(0.0411f * static_cast<float>(i));
  }
  return t;
}

void count(benchmark::State& state) {
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void channels_one_after_the_other(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  Oversampler a(181, mode), b(181, mode);
  PassPreamp pa, pb;
  const auto in = tones();
  float sink = 0.0f;
  for (auto _ : state) {
    for (std::size_t i = 0; i < frames; ++i) sink += a.process(in[0][i], pa) + b.process(in[1][i], pb);
    benchmark::DoNotOptimize(sink);
  }
  count(state);
}
BENCHMARK(channels_one_after_the_other)->Arg(3)->Arg(4)->Arg(0)->ArgName("mode");

void channels_together(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  Oversampler a(181, mode), b(181, mode);
  PassPreamp pa, pb;
  const auto in = tones();
  float sink = 0.0f;
  for (auto _ : state) {
    for (std::size_t i = 0; i < frames; ++i) {
      const std::array<float, 2> y = Oversampler::process_pair(a, b, in[0][i], in[1][i], pa, pb);
      sink += y[0] + y[1];
    }
    benchmark::DoNotOptimize(sink);
  }
  count(state);
}
BENCHMARK(channels_together)->Arg(3)->Arg(4)->Arg(0)->ArgName("mode");

}  // namespace

BENCHMARK_MAIN();
