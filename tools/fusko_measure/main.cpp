// fusko-measure: measures FUSKO's curves through the built CLAP module,
// loaded and driven offline as a host does, and writes them as CSV and SVG.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clap_host/module.hpp"
#include "fusko_measure/outputs.hpp"
#include "fusko_measure/parallel.hpp"
#include "fusko_measure/measured.hpp"
#include "fusko_measure/session.hpp"

namespace {

using namespace fusko;
using namespace fusko::measure;

constexpr const char* usage = R"(usage: fusko-measure --out FOLDER [options]

Measures FUSKO through its CLAP module at 48 kHz and writes CSV data, SVG
figures and the attack/release table into FOLDER.

  --plugin FILE        the CLAP module (default: the one built with this tool)
  --capsules LIST      capsules for the responses and distortion (default: all)
  --supply-capsule C   the capsule whose response and distortion are measured across
                       the supplies (default: 4 FE 560 01)
  --supplies LIST      supplies for that sweep (default: all)
  --cells LIST         cells for the transfer curves and bursts (default: all)
  --memory-cell C      the cell of the light-memory figure, or none (default: VTL5C1)
  --memory-seconds S   heavy limiting before that release is watched (default: 300)
  --jobs N             measurements run side by side (default: 4)

LIST is comma-separated; each entry is what the plug-in takes for the
parameter (an id such as fe56001, a display name or an index).
)";

struct Options {
  std::string plugin = FUSKO_DEFAULT_PLUGIN;
  std::string out;
  std::vector<std::string> capsules, supplies, cells;
  std::string supply_capsule = "fe56001", memory_cell = "vsc1";
  double memory_seconds = 300.0;
  unsigned jobs = 4;
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= s.size()) {
    const std::size_t comma = std::min(s.find(',', at), s.size());
    if (comma > at) parts.push_back(s.substr(at, comma - at));
    at = comma + 1;
  }
  return parts;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string v = argv[++i];
    if (a == "--plugin") o.plugin = v;
    else if (a == "--out") o.out = v;
    else if (a == "--capsules") o.capsules = split(v);
    else if (a == "--supplies") o.supplies = split(v);
    else if (a == "--cells") o.cells = split(v);
    else if (a == "--supply-capsule") o.supply_capsule = v;
    else if (a == "--memory-cell") o.memory_cell = v;
    else if (a == "--memory-seconds") o.memory_seconds = std::atof(v.c_str());
    else if (a == "--jobs") o.jobs = static_cast<unsigned>(std::max(1, std::atoi(v.c_str())));
    else return std::nullopt;
  }
  if (o.out.empty() || !(o.memory_seconds > burst_seconds)) return std::nullopt;
  return o;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "fusko-measure: error: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto o = parse(argc, argv);
  if (!o) {
    std::fputs(usage, stderr);
    return 2;
  }
  auto module = clap_host::ClapModule::open(o->plugin);
  if (!module) return fail(module.error());

  auto caps = read_choices(*module, "caps", o->capsules);
  auto feeds = read_choices(*module, "feed", o->supplies);
  auto cells = read_choices(*module, "cell", o->cells);
  auto supply_capsule = read_choices(*module, "caps", {o->supply_capsule});
  auto default_feed = read_choices(*module, "feed", {"v60"});
  auto memory_cell = read_choices(*module, "cell", {o->memory_cell == "none" ? "0" : o->memory_cell});
  for (auto* c : {&caps, &feeds, &cells, &supply_capsule, &default_feed, &memory_cell})
    if (!*c) return fail(c->error());
  const Names names{caps->names, feeds->names, cells->names};
  const int feed = default_feed->picked.front();

  Measured m;
  m.capsule_responses.resize(caps->picked.size());
  m.supply_responses.resize(feeds->picked.size());
  m.supply_distortion.resize(feeds->picked.size());
  m.distortion.resize(caps->picked.size());
  m.transfer.resize(cells->picked.size() * std::size(transfer_thresholds_db));
  m.bursts.resize(cells->picked.size());
  if (o->memory_cell != "none") m.memory.resize(3);

  std::mutex errors_lock;
  std::vector<std::string> errors;
  // Each job stores its result in its own slot, so the files come out in
  // the same order however the jobs were scheduled.
  const auto job = [&](auto& slot, auto measure) {
    return [&slot, measure, &errors_lock, &errors] {
      auto r = measure();
      if (r) {
        slot = std::move(*r);
        return;
      }
      std::lock_guard<std::mutex> hold(errors_lock);
      errors.push_back(r.error());
    };
  };
  const clap_host::ClapModule& mod = *module;
  std::vector<std::function<void()>> jobs;
  if (!m.memory.empty()) {
    // The long runs first, so that the short ones fill in beside them.
    const int cell = memory_cell->picked.front();
    jobs.push_back(job(m.memory[1], [&, cell] { return measure_burst(mod, {cell, true, o->memory_seconds, memory_over_db, release_seconds}); }));
    jobs.push_back(job(m.memory[0], [&, cell] { return measure_burst(mod, {cell, false, o->memory_seconds, memory_over_db, release_seconds}); }));
    jobs.push_back(job(m.memory[2], [&, cell] { return measure_burst(mod, {cell, true, burst_seconds, memory_over_db, release_seconds}); }));
  }
  for (std::size_t i = 0; i < cells->picked.size(); ++i) {
    const int cell = cells->picked[i];
    jobs.push_back(job(m.bursts[i], [&, cell] { return measure_burst(mod, {cell, false, burst_seconds, burst_over_db, release_seconds}); }));
    for (std::size_t t = 0; t < std::size(transfer_thresholds_db); ++t)
      jobs.push_back(job(m.transfer[i * std::size(transfer_thresholds_db) + t],
                         [&, cell, t] { return measure_transfer(mod, cell, transfer_thresholds_db[t]); }));
  }
  for (std::size_t i = 0; i < caps->picked.size(); ++i) {
    const int capsule = caps->picked[i];
    jobs.push_back(job(m.capsule_responses[i], [&, capsule] { return measure_response(mod, capsule, feed); }));
    jobs.push_back(job(m.distortion[i], [&, capsule] { return measure_distortion(mod, capsule, feed); }));
  }
  for (std::size_t i = 0; i < feeds->picked.size(); ++i) {
    const int capsule = supply_capsule->picked.front(), f = feeds->picked[i];
    jobs.push_back(job(m.supply_responses[i], [&, capsule, f] { return measure_response(mod, capsule, f); }));
    jobs.push_back(job(m.supply_distortion[i], [&, capsule, f] { return measure_distortion(mod, capsule, f); }));
  }
  std::printf("fusko-measure: %zu measurements on %u threads\n", jobs.size(), o->jobs);
  std::fflush(stdout);
  run_parallel(jobs, o->jobs);
  if (!errors.empty()) return fail(errors.front());

  auto written = write_outputs(o->out, m, names);
  if (!written) return fail(written.error());
  for (const std::string& f : *written) std::printf("wrote %s/%s\n", o->out.c_str(), f.c_str());
  return 0;
}
