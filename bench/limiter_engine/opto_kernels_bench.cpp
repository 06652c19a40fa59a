// The limiter's compiled elimination kernels beside the general factor_solve
// and solve on the same schedules and the same Jacobian, one the plug-in's
// channel left behind after limiting a tone. Batches of each in turn within
// every iteration, so both see the same machine load; the counters are
// nanoseconds per call and the general solver's time over the kernel's. As
// in the Newton iteration, each call's Jacobian and right-hand side depend on
// the solution before (plus zero times it), so a call's latency is timed,
// not how well independent calls overlap. The second argument 0 keeps the
// Jacobian's bits from call to call (the kernels take over what derives from
// their stable entries), 1 moves every entry by one rounding step every
// other call (they compute it all).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "devices/opto_limiter.hpp"
#include "devices/photocell_records.hpp"
#include "limiter_engine/riedke.hpp"
#include "limiter_engine/riedke_fixed.hpp"
#include "processor/devices_in_use.hpp"

namespace {

using namespace fusko;

struct Channel {
  devices::OptoLimiter limiter{48000.0, devices::threshold_voltage_for(-30.0), devices::cell_records[0]};
  std::vector<double> jacobian;

  Channel() {
    processor::ProductDevices::prepare(limiter);
    // 0.2 s of a 1 kHz tone well above the threshold: a Jacobian of a
    // limiting channel, every entry the schedules read set.
    for (int k = 0; k < 9600; ++k) {
      (void)limiter.process_sample(2.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * k / 48000.0));
    }
    jacobian.assign(limiter.jac.begin(), limiter.jac.end());
  }
};

Channel& channel() {
  static Channel c;
  return c;
}

// Schedule 0 is the whole system's, 1.. the blocks in the limiter's order.
riedke::SparseLu& schedule(std::size_t index) {
  devices::OptoLimiter& l = channel().limiter;
  return index == 0 ? *l.whole_lu : l.blocks[index - 1].lu;
}

void BM_OptoKernels(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 256;
  const std::size_t index = static_cast<std::size_t>(state.range(0));
  const bool moving = state.range(1) != 0;
  riedke::SparseLu& lu = schedule(index);
  const riedke::ChosenKernels kernels = riedke::choose_kernels(lu, processor::opto_schedules::kernels);
  if (kernels.factor == &riedke::factor_solve) state.SkipWithError("no compiled kernel matches the schedule");
  const std::vector<double>& jacobian = channel().jacobian;
  const std::size_t m = lu.size();
  std::vector<double> start(m);
  for (std::size_t i = 0; i < m; ++i) start[i] = 1e-3 * static_cast<double>(i + 1);
  std::vector<double> rhs(m), scratch(m);
  std::vector<double> chained = jacobian;
  double times[4] = {};
  auto time = [&](double& total, auto&& call) {
    const auto begin = Clock::now();
    for (int k = 0; k < kBatch; ++k) {
      const double zero = 0.0 * rhs[m - 1];
      const double scale = moving && (k & 1) != 0 ? 1.0 + 0x1p-52 : 1.0;
      for (const riedke::ScatterEntry& e : lu.scatter()) chained[e.source] = jacobian[e.source] * scale + zero;
      for (std::size_t i = 0; i < m; ++i) rhs[i] = start[i] + zero;
      call();
      benchmark::DoNotOptimize(rhs.data());
      benchmark::ClobberMemory();
    }
    total += std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
  };
  bool factored = true;
  for (auto _ : state) {
    time(times[0], [&] { factored &= kernels.factor(lu, chained, rhs, scratch); });
    time(times[1], [&] { factored &= riedke::factor_solve(lu, chained, rhs, scratch); });
    time(times[2], [&] { kernels.solve(lu, rhs, scratch); });
    time(times[3], [&] { riedke::solve(lu, rhs, scratch); });
  }
  if (!factored) state.SkipWithError("the channel's Jacobian did not factor");
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["factor_ns"] = times[0] / calls;
  state.counters["general_factor_ns"] = times[1] / calls;
  state.counters["factor_ratio"] = times[1] / times[0];
  state.counters["solve_ns"] = times[2] / calls;
  state.counters["general_solve_ns"] = times[3] / calls;
  state.counters["solve_ratio"] = times[3] / times[2];
  const char* const names[] = {"whole", "audio", "sense", "driver", "reduced", "latch"};
  state.SetLabel(std::string(names[index]) + " m=" + std::to_string(m) + (moving ? ", moving" : ", kept"));
}
BENCHMARK(BM_OptoKernels)->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {0, 1}});

}  // namespace

BENCHMARK_MAIN();
