// Figures of the editor under the private X server with software OpenGL:
// the time of one panel frame at 100 %, the time to open the editor (at 100 %
// and on a screen at 200 %, where the largest bitmap is decoded and the font
// baked twice as large), and the memory an open editor holds.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "editor/assets/assets.hpp"
#include "editor_fixture.hpp"

namespace fusko::test {
namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

void BM_PanelFrameAt100Percent(benchmark::State& state) {
  EditorHarness h;
  float gr = 0.0f;
  for (auto _ : state) {
    // Moving meters, so that every frame draws the bar and the lamp.
    gr = gr < -30.0f ? 0.0f : gr - 0.5f;
    h.meters.gain_reduction_db.store(gr);
    h.meters.lamp_current_ma.store(-gr / 3.0f);
    h.frame();
  }
}
BENCHMARK(BM_PanelFrameAt100Percent)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenEditor(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0)) / 100.0;
  processor::ProcessorParams params;
  processor::MeterBlock meters;
  RecordingContext edit(params);
  HostWindow host(static_cast<int>(1304 * scale), static_cast<int>(398 * scale));
  long held = 0;
  for (auto _ : state) {
    editor::FuskoEditor e(params, meters, edit);
    e.set_scale(scale);
    const long before = resident_kib();
    const auto t0 = std::chrono::steady_clock::now();
    // Window, GL context, toolkit context, texture, font and the first frame.
    const bool ok = e.open(host.window());
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) state.SkipWithError("the editor did not open");
    for (int i = 0; i < 5; ++i) e.frame_at(0.1 * (i + 1));
    held = resident_kib() - before;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    e.close();
  }
  state.counters["open_editor_rss_kib"] = static_cast<double>(held);
}
BENCHMARK(BM_OpenEditor)->Arg(100)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Part of opening: the stored image of one scale decoded, its grain added.
void BM_DecodePanel(benchmark::State& state) {
  const auto& art = editor::assets::panel_artwork()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(editor::assets::decode(art));
  state.SetLabel(std::to_string(art.percent) + " %");
}
BENCHMARK(BM_DecodePanel)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fusko::test

BENCHMARK_MAIN();
