// One preamp sample at the 2x stage rate (front end, contact, stage solve, DC
// blocker) for three contrasting capsules, each sample timed on its own so
// that the worst of 10 000 shows beside the mean; and the full reset with its
// settles, which the audio thread runs on a host reset.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "devices/capsules.hpp"
#include "devices/preamp.hpp"

namespace {

using namespace fusko::devices;

constexpr double host_rate = 48000.0;
constexpr double stage_rate = 96000.0;

PreampSettings settings_for(std::size_t capsule) {
  PreampSettings s;  // the plug-in's defaults: 60 V feed, trim 0.5
  s.capsule = static_cast<std::uint8_t>(capsule);
  return s;
}

// A loud 1 kHz tone at the stage rate, precomputed.
std::array<float, 96> tone_table() {
  std::array<float, 96> t{};
  for (std::size_t n = 0; n < t.size(); ++n)
    t[n] = 0.3f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * static_cast<double>(n) / 96.0));
  return t;
}

void BM_PreampSample(benchmark::State& state) {
  const auto capsule = static_cast<std::size_t>(state.range(0));
  state.SetLabel(std::string(capsule_names[capsule]));
  Preamp p(host_rate, settings_for(capsule));
  p.set_rate(stage_rate);
  const auto input = tone_table();
  for (int n = 0; n < 9600; ++n) benchmark::DoNotOptimize(p.process(input[static_cast<std::size_t>(n) % 96]));
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  std::size_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(p.process(input[n]));
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    times.push_back(s);
    state.SetIterationTime(s);
    n = n + 1 == input.size() ? 0 : n + 1;
  }
  // On a shared machine the worst single sample is usually a preemption; the
  // 99.9th percentile shows the model's own slow samples beside it.
  std::sort(times.begin(), times.end());
  state.counters["worst_ns"] = times.back() * 1e9;
  state.counters["p999_ns"] = times[times.size() * 999 / 1000] * 1e9;
  state.counters["failures"] = p.stage().failures();
}
BENCHMARK(BM_PreampSample)
    ->Arg(index_of(Capsule::fe56001))
    ->Arg(index_of(Capsule::n387))
    ->Arg(index_of(Capsule::mm2))
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

// The same without the per-sample clock reads, for the mean alone.
void BM_PreampSampleRun(benchmark::State& state) {
  const auto capsule = static_cast<std::size_t>(state.range(0));
  state.SetLabel(std::string(capsule_names[capsule]));
  Preamp p(host_rate, settings_for(capsule));
  p.set_rate(stage_rate);
  const auto input = tone_table();
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.process(input[n]));
    n = n + 1 == input.size() ? 0 : n + 1;
  }
}
BENCHMARK(BM_PreampSampleRun)
    ->Arg(index_of(Capsule::fe56001))
    ->Arg(index_of(Capsule::n387))
    ->Arg(index_of(Capsule::mm2));

// A left and a right preamp on the same capsule, fed the tone a quarter
// period apart: one stereo sample as two process calls (arg 0) or as one
// process_pair (arg 1), which solves the two stages side by side.
void BM_PreampStereo(benchmark::State& state) {
  const bool paired = state.range(1) != 0;
  const auto capsule = static_cast<std::size_t>(state.range(0));
  state.SetLabel(std::string(capsule_names[capsule]) + (paired ? " pair" : " two calls"));
  Preamp left(host_rate, settings_for(capsule));
  Preamp right(host_rate, settings_for(capsule));
  left.set_rate(stage_rate);
  right.set_rate(stage_rate);
  const auto input = tone_table();
  std::size_t n = 0;
  for (auto _ : state) {
    const float ul = input[n];
    const float ur = input[(n + 24) % input.size()];
    if (paired) {
      benchmark::DoNotOptimize(Preamp::process_pair(left, right, ul, ur));
    } else {
      benchmark::DoNotOptimize(left.process(ul));
      benchmark::DoNotOptimize(right.process(ur));
    }
    n = n + 1 == input.size() ? 0 : n + 1;
  }
}
BENCHMARK(BM_PreampStereo)->ArgsProduct({{index_of(Capsule::fe56001), index_of(Capsule::n387)}, {0, 1}});

// A full reset: glides, states, DC estimates and the settles (two for a normal
// capsule, one for the push-pull capsule).
void BM_PreampReset(benchmark::State& state) {
  const auto capsule = static_cast<std::size_t>(state.range(0));
  state.SetLabel(std::string(capsule_names[capsule]));
  Preamp p(host_rate, settings_for(capsule));
  p.set_rate(stage_rate);
  for (auto _ : state) {
    p.reset();
    benchmark::DoNotOptimize(p.output_gain());
  }
}
BENCHMARK(BM_PreampReset)
    ->Arg(index_of(Capsule::fe56001))
    ->Arg(index_of(Capsule::n387))
    ->Arg(index_of(Capsule::mm2))
    ->Unit(benchmark::kMicrosecond);

// What the background worker does per preamp on a capsule, feed or
// oversampling change: construct (with its reset) and set the rate (another).
void BM_PreampBuild(benchmark::State& state) {
  for (auto _ : state) {
    Preamp p(host_rate, settings_for(index_of(Capsule::fe56001)));
    p.set_rate(stage_rate);
    benchmark::DoNotOptimize(p.output_gain());
  }
}
BENCHMARK(BM_PreampBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

// One stage step alone (the stage's own solver with its halving) at the 2x
// stage rate, fed by a contact resistance wobbling like a loud tone's.
void BM_StageStep(benchmark::State& state) {
  StageCircuit stage;
  stage.set_supply(4);
  stage.set_time_step(1.0 / stage_rate);
  stage.settle(StageDrive::contact(111.0));
  std::array<StageDrive, 96> drives{};
  for (std::size_t n = 0; n < drives.size(); ++n)
    drives[n] = StageDrive::contact(111.0 + 10.0 * std::sin(2.0 * 3.141592653589793 * static_cast<double>(n) / 96.0));
  const std::uint64_t before = stage.newton_iterations();
  std::size_t n = 0;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stage.process(drives[n], drives[n]));
    n = n + 1 == drives.size() ? 0 : n + 1;
    ++steps;
  }
  state.counters["iterations_per_step"] =
      static_cast<double>(stage.newton_iterations() - before) / static_cast<double>(std::max<std::uint64_t>(steps, 1));
}
BENCHMARK(BM_StageStep);

BENCHMARK_MAIN();
