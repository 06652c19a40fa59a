// fusko_bench_ngspice: the preamp's transistor stage (default supply, trim
// 0.5, a capsule of 111 ohm whose resistance a 1 kHz sound modulates by 2 %)
// simulated for one second at 96 kHz by Debian's ngspice, with backward
// Euler at the same fixed step, and by our own engine. Prints the time per
// time step of both and how far their collector voltages lie apart.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devices/stage_circuit.hpp"
#include "devices/supplies.hpp"

extern char** environ;

namespace {

using fusko::devices::StageCircuit;
using fusko::devices::StageDrive;

constexpr double rate = 96000.0;
constexpr double dt = 1.0 / rate;
constexpr std::size_t supply = 4;       // "60 V / 40 mA", the default feed
constexpr double trim = 0.5;
constexpr double stage_supply = 13.0;   // V
constexpr double capsule_ohms = 111.0;
double modulation = 0.02;               // of the capsule resistance, at 1 kHz (--depth)
constexpr double tone_hz = 1000.0;

double capsule_at(double t) { return capsule_ohms * (1.0 + modulation * std::sin(2.0 * std::numbers::pi * tone_hz * t)); }

double thread_seconds() noexcept {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The stage as a SPICE deck. Supplies are Norton pairs and every node has
// 1 GOhm to ground, as in our element list, so both solve the same equations;
// the temperature makes kT/q the engine's 0.02585 V; the transistor model
// has only IS, BF and BR, which leaves the Gummel-Poon model the same
// Ebers-Moll transport equations. method=gear maxord=1 is backward Euler; a
// huge trtol keeps the step at tmax once ngspice has ramped up to it.
std::string deck(double seconds, const std::string& out_file) {
  const double vs = fusko::devices::supply_voltage(supply);
  const double rs = fusko::devices::supply_series_resistance(supply);
  const double load = std::max(100.0, 4700.0 * trim);
  char text[4096];
  std::snprintf(text, sizeof text,
                "* one-transistor preamp stage\n"
                ".model qn npn(is=3.5e-14 bf=300 br=5)\n"
                "I1 0 1 %.17g\nR1 1 0 50\nC1 1 0 100u\n"
                "Rs 1 2 %.17g\n"
                "B1 2 0 I=V(2)/(%.17g*(1+%.17g*sin(%.17g*time)))\n"
                "C2 2 3 1u\nRb 4 3 82k\nQ1 4 3 6 qn\nRl 5 4 %.17g\n"
                "R5 5 0 560\nI2 0 5 %.17g\nC3 5 0 1u\nRe 6 0 560\nRbg 3 0 1e9\n"
                "Rg1 1 0 1e9\nRg2 2 0 1e9\nRg3 3 0 1e9\nRg4 4 0 1e9\nRg5 5 0 1e9\nRg6 6 0 1e9\n"
                ".options method=gear maxord=1 temp=26.82688 tnom=26.82688 reltol=1e-9 vntol=1e-7 abstol=1e-12 "
                "trtol=1e6\n"
                ".tran %.17g %.17g 0 %.17g\n"
                ".control\nset filetype=ascii\nset numdgt=15\nrun\nwrdata %s v(4)\n"
                "rusage trantime traniter tranpoints\nquit\n.endc\n.end\n",
                vs / 50.0, rs, capsule_ohms, modulation, 2.0 * std::numbers::pi * tone_hz, load, stage_supply / 560.0,
                dt, seconds, dt, out_file.c_str());
  return text;
}

struct SpiceRun {
  double cpu_seconds = 0.0;       // the whole ngspice process (parse, operating point, transient, output)
  double transient_seconds = -1;  // ngspice's own transient time, when it reports it
  double iterations = -1;
  std::vector<double> t, v4;
  std::string error;
};

std::optional<double> reported(const std::string& log, const char* key) {
  const std::size_t at = log.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t eq = log.find('=', at);
  if (eq == std::string::npos) return std::nullopt;
  return std::strtod(log.c_str() + eq + 1, nullptr);
}

SpiceRun run_ngspice(const std::string& ngspice, const std::filesystem::path& dir, double seconds) {
  SpiceRun r;
  const std::string out = (dir / "v4.txt").string(), log = (dir / "log.txt").string();
  const std::string cir = (dir / "stage.cir").string();
  std::ofstream(cir) << deck(seconds, out);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args = {ngspice, "-b", cir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, ngspice.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.error = "cannot start " + ngspice + ": " + std::strerror(rc);
    return r;
  }
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  r.cpu_seconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                  1e-6 * static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    r.error = "ngspice failed:\n" + text.str();
    return r;
  }
  r.transient_seconds = reported(text.str(), "Transient analysis time").value_or(-1.0);
  r.iterations = reported(text.str(), "Transient iterations").value_or(-1.0);
  std::ifstream data(out);
  double t = 0.0, v = 0.0;
  while (data >> t >> v) {
    r.t.push_back(t);
    r.v4.push_back(v);
  }
  if (r.t.size() < 2) r.error = "ngspice wrote no transient (" + out + ")";
  return r;
}

struct EngineRun {
  double cpu_seconds = 0.0;
  std::size_t steps = 0;
  std::uint64_t iterations = 0;
  double sink = 0.0;
};

StageCircuit settled_stage() {
  StageCircuit stage;
  stage.set_supply(supply);
  stage.set_trim(trim);
  stage.set_stage_supply(stage_supply);
  stage.set_time_step(dt);
  stage.settle(StageDrive::contact(capsule_ohms));
  return stage;
}

// The plug-in's way: one process() per sample at the fixed step.
EngineRun run_engine(double seconds) {
  StageCircuit stage = settled_stage();
  EngineRun r;
  r.steps = static_cast<std::size_t>(std::llround(seconds * rate));
  const std::uint64_t before = stage.newton_iterations();
  const double t0 = thread_seconds();
  for (std::size_t n = 1; n <= r.steps; ++n) {
    stage.process(StageDrive::contact(capsule_at(static_cast<double>(n) * dt)), StageDrive::contact(capsule_ohms));
    r.sink += stage.node(4);
  }
  r.cpu_seconds = thread_seconds() - t0;
  r.iterations = stage.newton_iterations() - before;
  return r;
}

struct Agreement {
  double dc = 0.0;         // |V4| difference of the operating points
  double max_abs = 0.0;    // over every time point
  double at = 0.0;         // where, s
  double rms_signal = 0.0; // of V4 minus its mean, for scale
  double max_after_1ms = 0.0;
};

// Our engine stepped on ngspice's own time points (its first few steps ramp
// up to the fixed one), so that both make exactly the same backward-Euler steps.
Agreement agreement(const SpiceRun& s) {
  StageCircuit stage = settled_stage();
  Agreement a;
  a.dc = std::abs(stage.node(4) - s.v4[0]);
  double sum = 0.0, sum2 = 0.0;
  for (std::size_t k = 1; k < s.t.size(); ++k) {
    const double h = s.t[k] - s.t[k - 1];
    if (!stage.step(StageDrive::contact(capsule_at(s.t[k])), h, 0)) continue;
    const double d = std::abs(stage.node(4) - s.v4[k]);
    if (d > a.max_abs) {
      a.max_abs = d;
      a.at = s.t[k];
    }
    if (s.t[k] > 1e-3) a.max_after_1ms = std::max(a.max_after_1ms, d);
    sum += s.v4[k];
    sum2 += s.v4[k] * s.v4[k];
  }
  const double n = static_cast<double>(s.t.size() - 1);
  a.rms_signal = std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ngspice = "ngspice";
  double seconds = 1.0;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ngspice") == 0 && i + 1 < argc) {
      ngspice = argv[++i];
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--depth") == 0 && i + 1 < argc) {
      modulation = std::strtod(argv[++i], nullptr) / 100.0;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: fusko_bench_ngspice [--ngspice PATH] [--seconds S] [--rounds N] [--depth PERCENT]\n");
      return 2;
    }
  }
  if (!(seconds > 0.0 && seconds <= 60.0) || rounds < 1 || !(modulation >= 0.0 && modulation < 0.9)) {
    std::fprintf(stderr, "fusko_bench_ngspice: --seconds 0 … 60, --rounds 1 or more, --depth 0 … 90\n");
    return 2;
  }
  char tmpl[] = "/tmp/fusko-ngspice-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = tmpl;

  // Interleaved rounds; the fastest of each side counts (the least disturbed).
  SpiceRun best_spice;
  EngineRun best_engine;
  best_spice.cpu_seconds = best_engine.cpu_seconds = 1e300;
  for (int round = 0; round < rounds; ++round) {
    SpiceRun s = run_ngspice(ngspice, dir, seconds);
    if (!s.error.empty()) {
      std::fprintf(stderr, "fusko_bench_ngspice: %s\n", s.error.c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
    if (s.cpu_seconds < best_spice.cpu_seconds) best_spice = std::move(s);
    const EngineRun e = run_engine(seconds);
    if (e.cpu_seconds < best_engine.cpu_seconds) best_engine = e;
  }
  std::filesystem::remove_all(dir);
  const Agreement a = agreement(best_spice);

  const double spice_steps = static_cast<double>(best_spice.t.size() - 1);
  const double engine_steps = static_cast<double>(best_engine.steps);
  std::printf("Preamp stage, %.3g s at %.0f kHz (backward Euler, fixed step), capsule %.0f ohm +/- %.0f %% at %.0f Hz, "
              "supply %zu, trim %.2f; fastest of %d interleaved rounds\n\n",
              seconds, rate / 1000.0, capsule_ohms, 100.0 * modulation, tone_hz, supply, trim, rounds);
  std::printf("| | time steps | Newton iterations/step | time per step | relative |\n|---|---:|---:|---:|---:|\n");
  std::printf("| FUSKO StageCircuit | %.0f | %.2f | %.0f ns | 1 |\n", engine_steps,
              static_cast<double>(best_engine.iterations) / engine_steps, 1e9 * best_engine.cpu_seconds / engine_steps);
  const double spice_per_step = best_spice.cpu_seconds / spice_steps;
  char spice_iterations[32] = "?";
  if (best_spice.iterations > 0)
    std::snprintf(spice_iterations, sizeof spice_iterations, "%.2f", best_spice.iterations / spice_steps);
  std::printf("| ngspice, whole run | %.0f | %s | %.0f ns | %.1f |\n", spice_steps, spice_iterations,
              1e9 * spice_per_step, spice_per_step / (best_engine.cpu_seconds / engine_steps));
  if (best_spice.transient_seconds > 0.0) {
    const double per = best_spice.transient_seconds / spice_steps;
    std::printf("| ngspice, its own transient analysis time | %.0f | | %.0f ns | %.1f |\n", spice_steps, 1e9 * per,
                per / (best_engine.cpu_seconds / engine_steps));
  }
  std::printf("\nCollector voltage V(4), our engine stepped on ngspice's time points: max |difference| %.3g V "
              "(at %.4f s; after the first ms %.3g V); operating point %.3g V apart; the signal is %.3g V RMS\n",
              a.max_abs, a.at, a.max_after_1ms, a.dc, a.rms_signal);
  if (!(best_engine.sink == best_engine.sink)) std::printf("(our engine produced a non-finite voltage)\n");
  return 0;
}
