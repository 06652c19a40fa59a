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

// step(a, b, pa, pb, xa, xb) runs one host frame of both channels.
template <class Step>
void run_frames(benchmark::State& state, Step step) {
  const int mode = static_cast<int>(state.range(0));
  Oversampler a(181, mode), b(181, mode);
  PassPreamp pa, pb;
  const auto in = tones();
  float sink = 0.0f;
  for (auto _ : state) {
    for (std::size_t i = 0; i < frames; ++i) sink += step(a, b, pa, pb, in[0][i], in[1][i]);
    benchmark::DoNotOptimize(sink);
  }
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void channels_one_after_the_other(benchmark::State& state) {
  run_frames(state, [](Oversampler& a, Oversampler& b, PassPreamp& pa, PassPreamp& pb, float xa, float xb) {
    return a.process(xa, pa) + b.process(xb, pb);
  });
}
BENCHMARK(channels_one_after_the_other)->Arg(3)->Arg(4)->Arg(0)->ArgName("mode");

void channels_together(benchmark::State& state) {
  run_frames(state, [](Oversampler& a, Oversampler& b, PassPreamp& pa, PassPreamp& pb, float xa, float xb) {
    const std::array<float, 2> y = Oversampler::process_pair(a, b, xa, xb, pa, pb);
    return y[0] + y[1];
  });
}
BENCHMARK(channels_together)->Arg(3)->Arg(4)->Arg(0)->ArgName("mode");

}  // namespace

BENCHMARK_MAIN();
