// Sparse LU on a 20-unknown pattern of limiter-circuit density, beside a dense
// LU with partial pivoting of the same system. BM_RiedkeVsDense interleaves the
// two in one loop and reports the ratios, which are what to compare on a
// shared, noisy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "limiter_engine/riedke.hpp"
#include "limiter_engine/support/dense_lu.hpp"
#include "limiter_engine/support/systems.hpp"

namespace {

using namespace fusko::riedke;

// One fixed system: 20 unknowns, 32 symmetric couplings and 6 one-way
// entries, i.e. 3.5 off-diagonal entries per row plus the diagonal.
struct Fixture {
  std::size_t n = 20;
  std::vector<std::uint8_t> pattern;
  std::vector<double> jacobian;  // zero outside the pattern, as the engine's is
  std::vector<double> rhs;
  std::size_t entries = 0;

  Fixture() {
    std::mt19937_64 rng(20);
    const test_support::System s = test_support::limiter_like_system(rng, n, 32, 6);
    pattern = s.pattern;
    jacobian = test_support::gather_block(s, test_support::all_unknowns(n));
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    rhs.resize(n);
    for (double& v : rhs) v = value(rng);
    for (const std::uint8_t p : pattern) entries += p;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

std::string describe(const SparseLu& lu) {
  return "nnz=" + std::to_string(fixture().entries) + " fill=" + std::to_string(lu.fill().size()) +
         " updates=" + std::to_string(lu.update_count());
}

void BM_RiedkeFactorSolve(benchmark::State& state) {
  const Fixture& f = fixture();
  SparseLu lu = analyse_whole(f.n, f.pattern);
  std::vector<double> rhs(f.n);
  std::vector<double> scratch(f.n);
  for (auto _ : state) {
    std::copy(f.rhs.begin(), f.rhs.end(), rhs.begin());
    benchmark::DoNotOptimize(factor_solve(lu, f.jacobian, rhs, scratch));
    benchmark::DoNotOptimize(rhs.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(describe(lu));
}
BENCHMARK(BM_RiedkeFactorSolve);

void BM_RiedkeSolve(benchmark::State& state) {
  const Fixture& f = fixture();
  SparseLu lu = analyse_whole(f.n, f.pattern);
  std::vector<double> rhs = f.rhs;
  std::vector<double> scratch(f.n);
  if (!factor_solve(lu, f.jacobian, rhs, scratch)) state.SkipWithError("factorisation failed");
  for (auto _ : state) {
    std::copy(f.rhs.begin(), f.rhs.end(), rhs.begin());
    solve(lu, rhs, scratch);
    benchmark::DoNotOptimize(rhs.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RiedkeSolve);

void BM_DenseFactorSolve(benchmark::State& state) {
  const Fixture& f = fixture();
  test_support::DenseLu dense(f.n);
  std::vector<double> rhs(f.n);
  for (auto _ : state) {
    std::copy(f.rhs.begin(), f.rhs.end(), rhs.begin());
    benchmark::DoNotOptimize(dense.factor(f.jacobian));
    dense.solve(rhs);
    benchmark::DoNotOptimize(rhs.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DenseFactorSolve);

void BM_DenseSolve(benchmark::State& state) {
  const Fixture& f = fixture();
  test_support::DenseLu dense(f.n);
  if (!dense.factor(f.jacobian)) state.SkipWithError("factorisation failed");
  std::vector<double> rhs(f.n);
  for (auto _ : state) {
    std::copy(f.rhs.begin(), f.rhs.end(), rhs.begin());
    dense.solve(rhs);
    benchmark::DoNotOptimize(rhs.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DenseSolve);

// Batches of each operation in turn within every iteration, so that both see
// the same machine load; counters are nanoseconds per call and ratios.
void BM_RiedkeVsDense(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 64;
  const Fixture& f = fixture();
  SparseLu lu = analyse_whole(f.n, f.pattern);
  test_support::DenseLu dense(f.n);
  std::vector<double> rhs(f.n);
  std::vector<double> scratch(f.n);
  double sparse_factor = 0.0;
  double sparse_solve = 0.0;
  double dense_factor = 0.0;
  double dense_solve = 0.0;
  auto time = [&](double& total, auto&& call) {
    const auto start = Clock::now();
    for (int k = 0; k < kBatch; ++k) {
      std::copy(f.rhs.begin(), f.rhs.end(), rhs.begin());
      call();
      benchmark::DoNotOptimize(rhs.data());
      benchmark::ClobberMemory();
    }
    total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    time(sparse_factor, [&] { benchmark::DoNotOptimize(factor_solve(lu, f.jacobian, rhs, scratch)); });
    time(dense_factor, [&] {
      benchmark::DoNotOptimize(dense.factor(f.jacobian));
      dense.solve(rhs);
    });
    time(sparse_solve, [&] { solve(lu, rhs, scratch); });
    time(dense_solve, [&] { dense.solve(rhs); });
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["factor_solve_ns"] = sparse_factor / calls;
  state.counters["dense_factor_solve_ns"] = dense_factor / calls;
  state.counters["factor_ratio"] = dense_factor / sparse_factor;
  state.counters["solve_ns"] = sparse_solve / calls;
  state.counters["dense_solve_ns"] = dense_solve / calls;
  state.counters["solve_ratio"] = dense_solve / sparse_solve;
  state.SetLabel(describe(lu));
}
BENCHMARK(BM_RiedkeVsDense);

}  // namespace

BENCHMARK_MAIN();
