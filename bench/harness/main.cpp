// fusko_bench_harness: the chain's real-time factor, worst block and the
// engines' iterations per sample, for each host rate and oversampling mode,
// on a voice recording at defaults; a THRESHOLD-swept render per cell for the
// worst block; the memory of one instance; and interleaved pairs (level
// builds, the limiter's fast path). Figures go to stdout as Markdown tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain_run.hpp"
#include "heap_count.hpp"
#include "pairs.hpp"
#include "processor/lib.hpp"
#include "recording.hpp"

namespace {

using namespace fusko::bench;

const char usage[] =
    "usage: fusko_bench_harness [options]\n"
    "  --rate HZ            a host rate to run (repeatable; default 44100 48000 96000 192000)\n"
    "  --os off|2x|4x       an oversampling mode (repeatable; default all three)\n"
    "  --seconds S          length of each table render (default 20)\n"
    "  --capsule N          capsule choice 0-9 (default: the plug-in's default)\n"
    "  --cell N             only this cell 0-7, in the table and the swept run (default: the\n"
    "                       default cell in the table, every cell in the swept run)\n"
    "  --sweep-seconds S    length of the THRESHOLD-swept render per cell at 48 kHz (default 60; 0 skips)\n"
    "  --pair-seconds S     length of each interleaved pair render (default 20; 0 skips)\n"
    "  --module NAME=PATH   a CLAP module (a level build or a FUSKO.clap) for an interleaved\n"
    "                       comparison with the others given (repeatable; e.g. before and after)\n"
    "  --repeats N          renders of each table row and cell; a block counts with its fastest\n"
    "                       time, so that the machine's interruptions do not (default 3)\n"
    "  --no-table           skip the table\n"
    "  --no-level-pairs     skip the level builds' and the limiter's own interleaved pairs\n"
    "  --help               this text\n";

struct Options {
  std::vector<double> rates;
  std::vector<int> modes;
  double seconds = 20.0;
  std::optional<int> capsule, cell;
  double sweep_seconds = 60.0;
  double pair_seconds = 20.0;
  int repeats = 3;
  bool table = true;
  bool level_pairs = true;
  std::vector<ModuleEntry> modules;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number = [&](double lo, double hi) -> std::optional<double> {
      if (v == nullptr) return std::nullopt;
      char* end = nullptr;
      const double x = std::strtod(v, &end);
      ++i;
      if (end == v || *end != '\0' || !(x >= lo && x <= hi)) return std::nullopt;
      return x;
    };
    std::optional<double> x;
    if (a == "--rate" && (x = number(16000, 384000))) {
      o.rates.push_back(*x);
    } else if (a == "--os" && v != nullptr) {
      const std::string m = argv[++i];
      if (m == "off" || m == "OFF") o.modes.push_back(0);
      else if (m == "2x") o.modes.push_back(1);
      else if (m == "4x") o.modes.push_back(2);
      else return std::nullopt;
    } else if (a == "--seconds" && (x = number(0.1, 3600))) {
      o.seconds = *x;
    } else if (a == "--capsule" && (x = number(0, 9))) {
      o.capsule = static_cast<int>(*x);
    } else if (a == "--cell" && (x = number(0, 7))) {
      o.cell = static_cast<int>(*x);
    } else if (a == "--sweep-seconds" && (x = number(0, 3600))) {
      o.sweep_seconds = *x;
    } else if (a == "--pair-seconds" && (x = number(0, 3600))) {
      o.pair_seconds = *x;
    } else if (a == "--module" && v != nullptr && std::strchr(v, '=') != nullptr) {
      const std::string m = argv[++i];
      o.modules.push_back({m.substr(0, m.find('=')), m.substr(m.find('=') + 1)});
    } else if (a == "--repeats" && (x = number(1, 100))) {
      o.repeats = static_cast<int>(*x);
    } else if (a == "--no-table") {
      o.table = false;
    } else if (a == "--no-level-pairs") {
      o.level_pairs = false;
    } else {
      return std::nullopt;
    }
  }
  if (o.rates.empty()) o.rates = {44100, 48000, 96000, 192000};
  if (o.modes.empty()) o.modes = {0, 1, 2};
  return o;
}

const char* mode_name(int os) { return os == 0 ? "OFF" : (os == 1 ? "2x" : "4x"); }

std::optional<StereoRecording> recording_or_report(double rate, double seconds) {
  auto r = voice_recording(rate, seconds);
  if (!r.recording) std::fprintf(stderr, "fusko_bench_harness: %s\n", r.error.c_str());
  return std::move(r.recording);
}

void print_memory() {
  using fusko::processor::ProcessorPlugin;
  start_heap_count();
  auto plugin = std::make_unique<ProcessorPlugin>();
  fusko::framework::BufferConfig config;  // 48 kHz, real-time mode as in a host: the rebuild worker runs
  plugin->initialise(config);
  const HeapCount c = stop_heap_count();
  const double mib = 1024.0 * 1024.0;
  std::printf("## Memory of one instance without the editor (48 kHz, activated)\n\n");
  std::printf("sizeof(ProcessorPlugin) %zu bytes; heap while constructing and activating %llu bytes in %llu "
              "allocations (the object itself included), %llu bytes of them still held: %.2f MiB\n"
              "(the rebuild worker's thread stack is mapped, not allocated, and not counted)\n\n",
              sizeof(ProcessorPlugin), static_cast<unsigned long long>(c.bytes),
              static_cast<unsigned long long>(c.allocations), static_cast<unsigned long long>(c.bytes - c.freed_bytes),
              static_cast<double>(c.bytes - c.freed_bytes) / mib);
}

void print_pair(const char* title, const PairResult& r) {
  std::printf("## %s (interleaved)\n\n", title);
  if (r.entries.empty()) {
    std::printf("not run: %s\n\n", r.error.c_str());
    return;
  }
  std::printf("| | real-time factor | relative to the first | |\n|---|---:|---:|---|\n");
  for (const PairEntry& e : r.entries)
    std::printf("| %s | %.2f | %.3f | %s |\n", e.name.c_str(), e.realtime_factor(),
                e.realtime_factor() / r.entries.front().realtime_factor(), e.note.c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return 0;
  }
  const auto parsed = parse(argc, argv);
  if (!parsed) {
    std::fputs(usage, stderr);
    return 2;
  }
  const Options& o = *parsed;
  std::printf("# FUSKO benchmark harness\n\nStereo voice recording (alsa-utils' nine voice files in a row, looped), "
              "%u-frame blocks, one thread; times are this thread's processor time, a block's the fastest of %d "
              "renders. In-process chain: build %s.\n\n",
              harness_block, o.repeats, FUSKO_HARNESS_LEVEL);
  print_memory();

  if (o.table) {
    std::printf("## Chain at defaults, %.0f s per row%s\n\n", o.seconds, o.capsule ? " (capsule set)" : "");
    std::printf("| rate | os | stage rate | real-time factor | share of one core | worst block | at | stage Newton it/step | "
                "limiter it/sample | fast path | latch |\n|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (double rate : o.rates) {
      const auto rec = recording_or_report(rate, o.seconds);
      if (!rec) return 1;
      for (int os : o.modes) {
        ChainSettings s;
        s.os = os;
        s.capsule = o.capsule;
        s.cell = o.cell;
        s.repeats = o.repeats;
        const ChainFigures f = run_chain(*rec, s);
        std::printf("| %.1f kHz | %s | %.0f kHz | %.2f | %.1f %% | %.1f %% | %.2f s | %.2f | %.2f | %.1f %% | %.1f %% |\n",
                    rate / 1000.0, mode_name(os), f.internal_rate / 1000.0, f.realtime_factor,
                    100.0 / f.realtime_factor, 100.0 * f.worst_block,
                    f.worst_block_at, f.stage_iterations, f.limiter_iterations, 100.0 * f.fast_share, 100.0 * f.latch_share);
        std::fflush(stdout);
      }
    }
    std::printf("\n");
  }

  if (o.sweep_seconds > 0.0) {
    const auto rec = recording_or_report(48000.0, o.sweep_seconds);
    if (!rec) return 1;
    std::printf("## THRESHOLD swept -36 … -6 … -36 dB (10 s a period), 48 kHz, 2x, %.0f s per cell\n\n",
                o.sweep_seconds);
    std::printf("| cell | real-time factor | worst block | at | limiter it/sample |\n|---:|---:|---:|---:|---:|\n");
    double worst = 0.0;
    for (int cell = 0; cell < 8; ++cell) {
      if (o.cell && *o.cell != cell) continue;
      ChainSettings s;
      s.os = 1;
      s.capsule = o.capsule;
      s.cell = cell;
      s.sweep_threshold = true;
      s.repeats = o.repeats;
      const ChainFigures f = run_chain(*rec, s);
      worst = std::max(worst, f.worst_block);
      std::printf("| %d | %.2f | %.1f %% | %.2f s | %.2f |\n", cell, f.realtime_factor, 100.0 * f.worst_block,
                  f.worst_block_at, f.limiter_iterations);
      std::fflush(stdout);
    }
    std::printf("\nworst 64-frame block over the cells: %.1f %% of its duration\n\n", 100.0 * worst);
  }

  if (o.pair_seconds > 0.0 && o.level_pairs) {
    const auto rec = recording_or_report(48000.0, o.pair_seconds);
    if (!rec) return 1;
    print_pair("Level builds of the plug-in, 48 kHz, 2x, through their CLAP entry",
               level_builds(FUSKO_VARIANT_FOLDER, *rec, 1.0));
    print_pair("One limiter channel alone, 48 kHz, default cell and THRESHOLD", limiter_fast_path(*rec, 1.0));
  }

  // The modules given, at every rate and mode of the table.
  if (!o.modules.empty() && o.pair_seconds > 0.0) {
    for (double rate : o.rates) {
      const auto rec = recording_or_report(rate, o.pair_seconds);
      if (!rec) return 1;
      for (int os : o.modes) {
        char title[96];
        std::snprintf(title, sizeof title, "Modules given, %.1f kHz, %s, through their CLAP entry", rate / 1000.0,
                      mode_name(os));
        print_pair(title, interleaved_modules(o.modules, *rec, 1.0, os));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
