// One opto limiter channel at 48 kHz under a steady 1 kHz sine whose output
// peak would sit 6 dB below, at, or 6 dB above the window (the plug-in's
// default THRESHOLD and scaling): one benchmark iteration is one sample, so
// the time column is nanoseconds per sample and channel. Each sample is also
// timed on its own for the worst and the 99.9th percentile. Counters give,
// per sample, the Newton iterations and how often each path ran. The fast
// solver and latch against Newton alone run interleaved in one benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "devices/limiter_config.hpp"
#include "devices/opto_limiter.hpp"

namespace {

using fusko::devices::OptoLimiter;
using fusko::limiter::EngineCounters;

constexpr double rate = 48000.0;
constexpr double threshold_db = -21.2;
constexpr const char* cell_names[8] = {"VTL5C3", "VTL5C1", "VTL5C2", "VTL5C4",
                                       "VTL5C9", "VTL5C10", "NSL-32SR3", "NSL-32SR3S"};

// Input amplitude (V at the limiter) whose dark output peak is `db` from the window.
double amplitude_for(double db) {
  const double window = fusko::devices::threshold_voltage_for(threshold_db) * 11001.0 / (20000.0 * 11.5);
  return window * std::pow(10.0, db / 20.0);
}

void report(benchmark::State& state, const EngineCounters& before, const EngineCounters& after) {
  using benchmark::Counter;
  const auto per_sample = [&](const char* name, std::uint64_t EngineCounters::*field) {
    state.counters[name] = Counter(static_cast<double>(after.*field - before.*field), Counter::kAvgIterations);
  };
  per_sample("iterations", &EngineCounters::iterations);
  per_sample("newton_calls", &EngineCounters::newton_calls);
  per_sample("chord_hits", &EngineCounters::chord_hits);
  per_sample("dense_solves", &EngineCounters::dense_solves);
  per_sample("fast_steps", &EngineCounters::fast_steps);
  per_sample("latch_steps", &EngineCounters::latch_steps);
  per_sample("halvings", &EngineCounters::halvings);
  per_sample("rescues", &EngineCounters::rescues);
  per_sample("last_resorts", &EngineCounters::last_resorts);
  per_sample("resets", &EngineCounters::resets);
}

// Arguments: level against the window in dB, cell index.
void BM_OptoLimiterSine(benchmark::State& state) {
  const double db = static_cast<double>(state.range(0));
  const auto cell = static_cast<std::size_t>(state.range(1));
  OptoLimiter limiter(rate, fusko::devices::threshold_voltage_for(threshold_db), fusko::devices::cell_records[cell]);
  const double amplitude = amplitude_for(db);
  std::vector<double> period(48);
  for (std::size_t n = 0; n < period.size(); ++n)
    period[n] = amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / 48.0);
  // Half a second first: the cell's light settles to the tone.
  for (std::size_t n = 0; n < 24000; ++n) benchmark::DoNotOptimize(limiter.process_sample(period[n % 48]));

  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  const EngineCounters before = limiter.counters;
  std::size_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(limiter.process_sample(period[n]));
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    times.push_back(s);
    state.SetIterationTime(s);
    n = n + 1 == period.size() ? 0 : n + 1;
  }
  report(state, before, limiter.counters);
  std::sort(times.begin(), times.end());
  state.counters["worst_ns"] = times.back() * 1e9;
  state.counters["p999_ns"] = times[times.size() * 999 / 1000] * 1e9;
  state.SetLabel(std::string(cell_names[cell]) + ", " + std::to_string(static_cast<int>(db)) + " dB");
}
BENCHMARK(BM_OptoLimiterSine)
    ->UseManualTime()
    ->ArgsProduct({{-6, 0, 6}, {0}})
    ->ArgsProduct({{0}, {3, 6}});

// The plug-in's channel (A) against one without the fast solver and the
// latch (B: no fast-first, no predictor with its latch switch, no latch
// check), interleaved in blocks of one millisecond of the same sine.
// Argument: level against the window in dB.
void BM_FastAndLatchVsNewton(benchmark::State& state) {
  const double db = static_cast<double>(state.range(0));
  fusko::devices::LimiterConfig with = fusko::devices::product_limiter_config(
      fusko::devices::threshold_voltage_for(threshold_db), fusko::devices::cell_records[0]);
  fusko::devices::LimiterConfig without = with;
  without.fast_path_first = false;
  without.predictor = false;
  without.latch_check = false;
  OptoLimiter a(rate, with);
  OptoLimiter b(rate, without);
  const double amplitude = amplitude_for(db);
  std::vector<double> period(48);
  for (std::size_t n = 0; n < period.size(); ++n)
    period[n] = amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / 48.0);
  for (std::size_t n = 0; n < 24000; ++n) {
    benchmark::DoNotOptimize(a.process_sample(period[n % 48]));
    benchmark::DoNotOptimize(b.process_sample(period[n % 48]));
  }
  using Clock = std::chrono::steady_clock;
  double time_a = 0.0, time_b = 0.0, worst_a = 0.0, worst_b = 0.0;
  const EngineCounters before_a = a.counters;
  for (auto _ : state) {
    for (const double u : period) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(a.process_sample(u));
      const auto t1 = Clock::now();
      benchmark::DoNotOptimize(b.process_sample(u));
      const auto t2 = Clock::now();
      const double da = std::chrono::duration<double>(t1 - t0).count();
      const double dbt = std::chrono::duration<double>(t2 - t1).count();
      time_a += da;
      time_b += dbt;
      worst_a = std::max(worst_a, da);
      worst_b = std::max(worst_b, dbt);
    }
  }
  const double samples = 48.0 * static_cast<double>(state.iterations());
  state.counters["ns_fast_and_latch"] = 1e9 * time_a / samples;
  state.counters["ns_newton_only"] = 1e9 * time_b / samples;
  state.counters["ratio"] = time_a / time_b;
  state.counters["worst_ns_fast_and_latch"] = 1e9 * worst_a;
  state.counters["worst_ns_newton_only"] = 1e9 * worst_b;
  state.counters["fast_share"] = static_cast<double>(a.counters.fast_steps - before_a.fast_steps) / samples;
  state.counters["latch_share"] = static_cast<double>(a.counters.latch_steps - before_a.latch_steps) / samples;
  state.SetLabel(std::to_string(static_cast<int>(db)) + " dB");
}
BENCHMARK(BM_FastAndLatchVsNewton)->Arg(-6)->Arg(0)->Arg(6);

// The cost of building one channel (schedules, operating point, driver tables).
void BM_OptoLimiterConstruction(benchmark::State& state) {
  for (auto _ : state) {
    OptoLimiter limiter(rate, fusko::devices::threshold_voltage_for(threshold_db), fusko::devices::cell_records[0]);
    benchmark::DoNotOptimize(limiter.x[0]);
  }
}
BENCHMARK(BM_OptoLimiterConstruction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
