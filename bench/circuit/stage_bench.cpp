// One solve of the six-node preamp stage per sample: a carbon contact of about
// 111 ohm on the 60 V supply, the stage settled at its operating point first,
// then a small change of the contact resistance every sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "circuit/mna.hpp"

namespace {

using fusko::mna::Capacitor;
using fusko::mna::Circuit;
using fusko::mna::Stepper;

// Nodes: 1 supply, 2 capsule, 3 base, 4 collector, 5 stage rail, 6 emitter.
struct Stage {
  static constexpr double kSupplyVolts = 60.0;     // "60 V / 40 mA"
  static constexpr double kSeriesOhms = 1370.0;
  static constexpr double kRailVolts = 13.0;
  static constexpr double kTrim = 0.5;

  Stepper stepper{6, 24, 60};
  Capacitor supply{1, 0, 100e-6, 0.0};
  Capacitor coupling{2, 3, 1e-6, 0.0};
  Capacitor rail{5, 0, 1e-6, 0.0};

  void build(Circuit& c, double contact_ohms, double h) const noexcept {
    c.add_conductance(1, 0, 1.0 / 50);
    c.add_current_source(1, 0, kSupplyVolts / 50);
    supply.append(c, h);
    c.add_conductance(1, 2, 1.0 / kSeriesOhms);
    c.add_conductance(2, 0, 1.0 / std::max(contact_ohms, 1.0));
    coupling.append(c, h);
    c.add_conductance(4, 3, 1.2195121951219513e-05);  // 82 kohm collector-to-base bias
    c.add_bjt(true, 4, 3, 6, 3.5e-14, 300.0, 5.0);
    c.add_conductance(5, 4, 1.0 / std::max(100.0, 4700.0 * std::min(std::max(kTrim, 0.0), 1.0)));
    c.add_conductance(5, 0, 1.0 / 560);
    c.add_current_source(5, 0, kRailVolts / 560);
    rail.append(c, h);
    c.add_conductance(6, 0, 1.0 / 560);
    c.add_conductance(3, 0, 1e-9);
  }

  fusko::mna::StepOutcome step(double contact_ohms, double h, std::uint32_t depth) noexcept {
    return stepper.step(
        h, [&](Circuit& c, double sub) { build(c, contact_ohms, sub); },
        [&](std::span<const double> x, double) {
          supply.commit(x);
          coupling.commit(x);
          rail.commit(x);
        },
        depth);
  }

  // From 0 V in 5 ms steps without halving, while they succeed, at most 250.
  void settle(double contact_ohms) {
    for (double& v : stepper.state()) v = 0.0;
    supply.v = coupling.v = rail.v = 0.0;
    int steps = 0;
    while (steps < 250 && step(contact_ohms, 0.005, fusko::mna::kMaxHalvingDepth).accepted) ++steps;
    if (steps != 250) {
      std::fprintf(stderr, "stage did not settle (%d steps)\n", steps);
      std::abort();
    }
  }
};

double contact(double t) { return 111.0 * (1.0 + 0.005 * std::sin(2.0 * M_PI * 1000.0 * t)); }

// The per-sample path: rebuild the 17 elements, solve from the last accepted
// state, accept and update the three capacitor histories.
void BM_StageStep(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const double h = 1.0 / rate;
  Stage stage;
  stage.settle(111.0);
  std::uint64_t solves = 0, iterations = 0, samples = 0, failures = 0;
  for (auto _ : state) {
    const fusko::mna::StepOutcome out = stage.step(contact(static_cast<double>(samples) * h), h, 0);
    solves += out.solves;
    iterations += out.iterations;
    failures += out.accepted ? 0 : 1;
    ++samples;
    benchmark::DoNotOptimize(stage.stepper.state().data());
  }
  state.counters["solves_per_sample"] = static_cast<double>(solves) / static_cast<double>(samples);
  state.counters["newton_iters_per_solve"] = static_cast<double>(iterations) / static_cast<double>(solves);
  state.counters["failed_samples"] = static_cast<double>(failures);
  state.counters["collector_V"] = stage.stepper.state()[3];
}
BENCHMARK(BM_StageStep)->Arg(48000)->Arg(96000)->Arg(192000);

// `solve` alone on a prebuilt list: each iteration moves the contact resistance
// slightly and solves from the same accepted operating point.
void BM_StageSolve(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const double h = 1.0 / rate;
  Stage stage;
  stage.settle(111.0);
  Circuit circuit(6, 24);
  stage.build(circuit, 111.0, h);
  fusko::mna::Element& contact_element = circuit.elements[5];
  fusko::mna::Workspace workspace(6);
  const std::span<const double> x0 = stage.stepper.state();
  double x[6];
  std::uint64_t solves = 0, iterations = 0;
  for (auto _ : state) {
    contact_element.value[0] = 1.0 / contact(static_cast<double>(solves) * h);
    const fusko::mna::SolveResult r = fusko::mna::solve(circuit, x0, 60, workspace, x);
    iterations += r.iterations;
    ++solves;
    benchmark::DoNotOptimize(x);
  }
  state.counters["newton_iters_per_solve"] = static_cast<double>(iterations) / static_cast<double>(solves);
}
BENCHMARK(BM_StageSolve)->Arg(48000)->Arg(192000);

}  // namespace

BENCHMARK_MAIN();
