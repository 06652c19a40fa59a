// fusko-measure: measures FUSKO's curves through the built CLAP module,
// loaded and driven offline as a host does, and writes them as CSV and SVG.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "clap_host/module.hpp"
#include "fusko_measure/measured.hpp"
#include "fusko_measure/options.hpp"
#include "fusko_measure/outputs.hpp"
#include "fusko_measure/parallel.hpp"
#include "fusko_measure/session.hpp"

namespace {

using namespace fusko;
using namespace fusko::measure;

int fail(const std::string& why, int code = 1) {
  std::fprintf(stderr, "fusko-measure: error: %s\n", why.c_str());
  return code;
}

// The measurements as independent jobs, each storing its result in its own
// slot of m (sized here), so the files come out in the same order however
// the jobs were scheduled. Failures are collected in errors.
class Jobs {
public:
  Jobs(const clap_host::ClapModule& module, std::vector<std::string>& errors) : module_(module), errors_(errors) {}

  template <class Slot, class Measure>
  void add(Slot& slot, Measure measure) {
    jobs_.push_back([this, &slot, measure] {
      auto r = measure(module_);
      if (r) {
        slot = std::move(*r);
        return;
      }
      std::lock_guard<std::mutex> hold(lock_);
      errors_.push_back(r.error());
    });
  }
  void run(unsigned threads) { run_parallel(jobs_, threads); }
  std::size_t size() const { return jobs_.size(); }

private:
  const clap_host::ClapModule& module_;
  std::vector<std::string>& errors_;
  std::mutex lock_;
  std::vector<std::function<void()>> jobs_;
};

struct Picked {
  Choices capsules, supplies, cells;
  int supply_capsule, memory_cell;
};

void plan(Jobs& jobs, Measured& m, const Options& o, const Picked& p) {
  const int feed = p.supplies.default_index;
  const Groups& only = o.only;
  if (only.memory) {
    // The long runs first, so that the short ones fill in beside them.
    m.memory.resize(3);
    const int cell = p.memory_cell;
    const double long_run = o.memory_seconds;
    jobs.add(m.memory[1], [=](auto& mod) { return measure_burst(mod, {cell, true, long_run, memory_over_db, release_seconds}); });
    jobs.add(m.memory[0], [=](auto& mod) { return measure_burst(mod, {cell, false, long_run, memory_over_db, release_seconds}); });
    jobs.add(m.memory[2], [=](auto& mod) { return measure_burst(mod, {cell, true, burst_seconds, memory_over_db, release_seconds}); });
  }
  const std::size_t cells = p.cells.picked.size();
  const std::size_t thresholds = std::size(transfer_thresholds_db);
  if (only.bursts) m.bursts.resize(cells);
  if (only.transfer) m.transfer.resize(cells * thresholds);
  for (std::size_t i = 0; i < cells; ++i) {
    const int cell = p.cells.picked[i];
    if (only.bursts)
      jobs.add(m.bursts[i], [=](auto& mod) { return measure_burst(mod, {cell, false, burst_seconds, burst_over_db, release_seconds}); });
    if (!only.transfer) continue;
    for (std::size_t t = 0; t < thresholds; ++t)
      jobs.add(m.transfer[i * thresholds + t], [=](auto& mod) { return measure_transfer(mod, cell, transfer_thresholds_db[t]); });
  }
  if (only.responses) m.capsule_responses.resize(p.capsules.picked.size());
  if (only.distortion) m.distortion.resize(p.capsules.picked.size());
  for (std::size_t i = 0; i < p.capsules.picked.size(); ++i) {
    const int capsule = p.capsules.picked[i];
    if (only.responses) jobs.add(m.capsule_responses[i], [=](auto& mod) { return measure_response(mod, capsule, feed); });
    if (only.distortion) jobs.add(m.distortion[i], [=](auto& mod) { return measure_distortion(mod, capsule, feed); });
  }
  if (only.responses) m.supply_responses.resize(p.supplies.picked.size());
  if (only.distortion) m.supply_distortion.resize(p.supplies.picked.size());
  for (std::size_t i = 0; i < p.supplies.picked.size(); ++i) {
    const int capsule = p.supply_capsule, f = p.supplies.picked[i];
    if (only.responses) jobs.add(m.supply_responses[i], [=](auto& mod) { return measure_response(mod, capsule, f); });
    if (only.distortion) jobs.add(m.supply_distortion[i], [=](auto& mod) { return measure_distortion(mod, capsule, f); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string default_plugin = FUSKO_DEFAULT_PLUGIN;
  std::string why;
  const auto o = parse_options(argc, argv, default_plugin, &why);
  if (!o) return fail(why + " (--help lists the options)", 2);
  if (o->help) {
    std::fputs(usage_text(default_plugin).c_str(), stdout);
    return 0;
  }
  auto module = clap_host::ClapModule::open(o->plugin);
  if (!module) return fail(module.error());

  auto capsules = read_choices(*module, "caps", o->capsules);
  auto supplies = read_choices(*module, "feed", o->supplies);
  auto cells = read_choices(*module, "cell", o->cells);
  auto supply_capsule = read_choices(*module, "caps", o->supply_capsule.empty() ? std::vector<std::string>{} : std::vector{o->supply_capsule});
  auto memory_cell = read_choices(*module, "cell", {o->memory_cell});
  for (auto* c : {&capsules, &supplies, &cells, &supply_capsule, &memory_cell})
    if (!*c) return fail(c->error());
  const Picked picked{*capsules, *supplies, *cells,
                      o->supply_capsule.empty() ? supply_capsule->default_index : supply_capsule->picked.front(),
                      memory_cell->picked.front()};

  Measured m;
  std::vector<std::string> errors;
  Jobs jobs(*module, errors);
  plan(jobs, m, *o, picked);
  std::printf("fusko-measure: %zu measurements on %u threads\n", jobs.size(), o->jobs);
  std::fflush(stdout);
  jobs.run(o->jobs);
  if (!errors.empty()) return fail(errors.front());

  auto written = write_outputs(o->out, m, Names{capsules->names, supplies->names, cells->names});
  if (!written) return fail(written.error());
  for (const std::string& f : *written) std::printf("wrote %s/%s\n", o->out.c_str(), f.c_str());
  return 0;
}
