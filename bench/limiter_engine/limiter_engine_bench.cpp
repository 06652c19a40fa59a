// LimiterEngine on the clipper test circuit under a 1 kHz sine at 48 kHz: one
// benchmark iteration is one sample, so the time column is nanoseconds per
// sample. The counters give, per sample, Newton iterations and calls and how
// often each path and fallback of the time step ran. BM_Fallback prices one
// sample solved by each fallback. BM_FastFirstVsNewton
// interleaves the default engine and one without the fast path on the same
// input and reports their time ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "limiter_engine/limiter_engine.hpp"
#include "limiter_engine/support/clipper_circuit.hpp"

namespace {

using fusko::limiter::EngineConfig;
using fusko::limiter::EngineCounters;
using fusko::limiter::test_support::ClipperCircuit;

constexpr double kRate = 48000.0;

enum Variant : int { fast_first = 0, newton_only = 1, no_chord = 2, no_predictor = 3 };

EngineConfig config_for(int variant) {
  EngineConfig config;
  if (variant == newton_only) config.fast_path = false;
  if (variant == no_chord) config.chord_check = false;
  if (variant == no_predictor) config.predictor = false;
  return config;
}

const char* variant_name(int variant) {
  switch (variant) {
    case newton_only: return "newton only";
    case no_chord: return "no chord check";
    case no_predictor: return "no predictor";
    default: return "fast-first";
  }
}

class Sine {
 public:
  explicit Sine(double amplitude) : amplitude_(amplitude) {}
  double next() {
    const double v = amplitude_ * std::sin(phase_);
    phase_ += 2.0 * std::numbers::pi * 1000.0 / kRate;
    if (phase_ > 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
    return v;
  }

 private:
  double amplitude_;
  double phase_ = 0.0;
};

void report(benchmark::State& state, const EngineCounters& before, const EngineCounters& after) {
  using benchmark::Counter;
  auto per_sample = [&](const char* name, std::uint64_t EngineCounters::*field) {
    state.counters[name] = Counter(static_cast<double>(after.*field - before.*field), Counter::kAvgIterations);
  };
  per_sample("iterations", &EngineCounters::iterations);
  per_sample("newton_calls", &EngineCounters::newton_calls);
  per_sample("chord_hits", &EngineCounters::chord_hits);
  per_sample("chord_checks", &EngineCounters::chord_checks);
  per_sample("dense_solves", &EngineCounters::dense_solves);
  per_sample("sparse_fallbacks", &EngineCounters::sparse_fallbacks);
  per_sample("fast_steps", &EngineCounters::fast_steps);
  per_sample("latch_steps", &EngineCounters::latch_steps);
  per_sample("fast_rescues", &EngineCounters::fast_rescues);
  per_sample("second_attempts", &EngineCounters::second_attempts);
  per_sample("halvings", &EngineCounters::halvings);
  per_sample("rescues", &EngineCounters::rescues);
  per_sample("ladders", &EngineCounters::homotopy_ladders);
  per_sample("last_resorts", &EngineCounters::last_resorts);
  per_sample("resets", &EngineCounters::resets);
}

// Arguments: sine amplitude in millivolts, variant.
void BM_ClipperSine(benchmark::State& state) {
  const double amplitude = static_cast<double>(state.range(0)) * 1e-3;
  const int variant = static_cast<int>(state.range(1));
  ClipperCircuit engine(kRate, config_for(variant));
  Sine sine(amplitude);
  for (int i = 0; i < 480; ++i) engine.process_sample(sine.next());  // past the start
  const EngineCounters before = engine.counters;
  for (auto _ : state) benchmark::DoNotOptimize(engine.process_sample(sine.next()));
  report(state, before, engine.counters);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(variant_name(variant));
}
BENCHMARK(BM_ClipperSine)
    ->ArgsProduct({{500, 900, 2000, 5000}, {fast_first}})
    ->ArgsProduct({{2000}, {newton_only, no_chord, no_predictor}});

// One sample of a step from rest to an input that sends the sense past its
// threshold and the driver 400 V away, after a reset each time: the cost of
// the fallback that then solves it.
enum Fallback : int { halving = 0, fast_rescue = 1, rescue = 2, ladder = 3, last_resort = 4 };

void BM_Fallback(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  EngineConfig config;
  if (which >= rescue) config.newton_cap = 60;  // no halving
  fusko::limiter::test_support::ClipperParts parts;
  parts.sense_gain = 10.0;
  parts.drive = 400.0;
  if (which == ladder) parts.drive_window = 300.0;
  if (which == last_resort) parts.drive_window = 60.0;
  ClipperCircuit engine(kRate, config, parts);
  engine.fast_available = which == fast_rescue;
  const EngineCounters before = engine.counters;
  for (auto _ : state) {
    engine.reset();
    engine.fast_countdown = 0;
    benchmark::DoNotOptimize(engine.process_sample(0.2));
  }
  report(state, before, engine.counters);
  const char* names[] = {"halving", "fast rescue", "rescue", "homotopy ladder", "last resort"};
  state.SetLabel(names[which]);
}
BENCHMARK(BM_Fallback)->DenseRange(halving, last_resort);

// Default engine (A) against one without the fast path (B), interleaved in
// blocks of one millisecond of the same 2 V sine.
void BM_FastFirstVsNewton(benchmark::State& state) {
  ClipperCircuit a(kRate, config_for(fast_first));
  ClipperCircuit b(kRate, config_for(newton_only));
  Sine sine_a(2.0), sine_b(2.0);
  double time_a = 0.0, time_b = 0.0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 48; ++i) benchmark::DoNotOptimize(a.process_sample(sine_a.next()));
    const auto t1 = Clock::now();
    for (int i = 0; i < 48; ++i) benchmark::DoNotOptimize(b.process_sample(sine_b.next()));
    const auto t2 = Clock::now();
    time_a += std::chrono::duration<double>(t1 - t0).count();
    time_b += std::chrono::duration<double>(t2 - t1).count();
  }
  const double samples = 48.0 * static_cast<double>(state.iterations());
  state.counters["ns_per_sample_fast_first"] = 1e9 * time_a / samples;
  state.counters["ns_per_sample_newton_only"] = 1e9 * time_b / samples;
  state.counters["fast_first_over_newton_only"] = time_a / time_b;
}
BENCHMARK(BM_FastFirstVsNewton);

}  // namespace

BENCHMARK_MAIN();
