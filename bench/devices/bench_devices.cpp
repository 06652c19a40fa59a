// One carbon contact step and one capsule front-end sample, the two device
// models a preamp runs per internal sample ahead of its circuit solve.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "devices/capsule_contact.hpp"
#include "devices/capsule_front_end.hpp"
#include "devices/capsules.hpp"
#include "devices/chamber.hpp"

namespace {

using namespace fusko::devices;

constexpr double rate = 96000.0;

// A 1 kHz drive at a loud level, precomputed so the loop measures the model.
std::array<float, 96> drive_table(float amplitude) {
  std::array<float, 96> t{};
  for (std::size_t n = 0; n < t.size(); ++n)
    t[n] = amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * static_cast<double>(n) / 96.0));
  return t;
}

void BM_ContactStep(benchmark::State& state) {
  const auto capsule = static_cast<std::size_t>(state.range(0));
  state.SetLabel(std::string(capsule_names[capsule]));
  CarbonContact contact(rate);
  contact.configure(capsule_contact_params(capsule, 2.0f, 0.0f, 1.0f));
  contact.init_at_dc(2.0f);
  const auto drive = drive_table(0.3f);
  std::size_t n = 0;
  for (auto _ : state) {
    contact.step(drive[n], 2.0f);
    benchmark::DoNotOptimize(contact.resistance());
    n = n + 1 == drive.size() ? 0 : n + 1;
  }
}
// Default curve, aging with soft limit, exponent table.
BENCHMARK(BM_ContactStep)->Arg(index_of(Capsule::t1))->Arg(index_of(Capsule::f1))->Arg(index_of(Capsule::no13c));

void BM_FilterSample(benchmark::State& state) {
  const auto capsule = static_cast<std::size_t>(state.range(0));
  state.SetLabel(std::string(capsule_names[capsule]));
  CapsuleFrontEnd front(rate);
  front.configure(capsule, 104.0f);
  front.reset();
  const auto input = drive_table(0.5f);
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(front.process(input[n]));
    n = n + 1 == input.size() ? 0 : n + 1;
  }
}
BENCHMARK(BM_FilterSample)->Arg(index_of(Capsule::no13c));

// Built on every rate change and capsule change: design plus the 1 kHz
// measurement over a quarter second of samples.
void BM_FilterBuild(benchmark::State& state) {
  CapsuleFilter filter;
  const double build_rate = static_cast<double>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(filter.build(index_of(Capsule::no13c), build_rate));
}
BENCHMARK(BM_FilterBuild)->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
