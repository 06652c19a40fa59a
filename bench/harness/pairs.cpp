#include "pairs.hpp"

#include <algorithm>
#include <cstdio>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "chain_run.hpp"
#include "clap_host/event_lists.hpp"
#include "clap_host/host.hpp"
#include "clap_host/instance.hpp"
#include "clap_host/module.hpp"
#include "clap_host/param_directory.hpp"
#include "devices/limiter_config.hpp"
#include "devices/opto_limiter.hpp"
#include "devices/photocell_records.hpp"
#include "framework/flush_to_zero.hpp"
#include "thread_clock.hpp"

namespace fusko::bench {

namespace {

// One loaded build rendering the recording turn by turn from where it stopped.
struct LevelRun {
  std::string name;
  std::optional<clap_host::ClapModule> module;
  std::unique_ptr<clap_host::Host> host;
  std::unique_ptr<clap_host::Instance> instance;
  std::size_t position = 0;
  PairEntry entry;
};

}  // namespace

PairResult level_builds(const std::string& variant_folder, const StereoRecording& rec, double turn_seconds) {
  std::vector<ModuleEntry> modules;
  for (const char* level : {"v1", "v2", "v3", "v4"}) {
    const std::string path = variant_folder + "/fusko-" + level + ".so";
    if (std::filesystem::exists(path)) modules.push_back({std::string("build ") + level, path});
  }
  if (modules.empty()) return {{}, "no level builds in " + variant_folder};
  return interleaved_modules(modules, rec, turn_seconds);
}

PairResult interleaved_modules(const std::vector<ModuleEntry>& modules, const StereoRecording& rec,
                               double turn_seconds, int os) {
  PairResult result;
  std::vector<std::unique_ptr<LevelRun>> runs;
  for (const ModuleEntry& m : modules) {
    const std::string& path = m.path;
    auto run = std::make_unique<LevelRun>();
    run->name = m.name;
    auto opened = clap_host::ClapModule::open(path);
    if (!opened) {
      result.error = opened.error();
      return result;
    }
    run->module.emplace(std::move(*opened));
    run->host = std::make_unique<clap_host::Host>(clap_host::HostIdentity{"fusko-bench-harness", "ZELK", "", "1"});
    auto made = clap_host::Instance::create(*run->module, *run->host, "");
    if (!made) {
      result.error = made.error();
      return result;
    }
    run->instance = std::move(*made);
    run->instance->set_render_mode(CLAP_RENDER_OFFLINE);
    const auto directory = clap_host::ParamDirectory::read(*run->instance);
    const clap_host::ParamEntry* os_param = directory.find("os");
    clap_host::InputEvents settings(1);
    clap_host::OutputEvents ignored(16);
    if (os_param == nullptr || !settings.add_param_value(os_param->id, static_cast<double>(os), 0) ||
        !run->instance->flush_params(settings, ignored)) {
      result.error = path + " would not take os";
      return result;
    }
    if (!run->instance->activate(rec.sample_rate, harness_block, harness_block) || !run->instance->start_processing()) {
      result.error = path + " would not start at this rate";
      return result;
    }
    run->entry.name = m.name;
    runs.push_back(std::move(run));
  }

  std::array<float, harness_block> in_l{}, in_r{}, out_l{}, out_r{};
  std::array<float*, 2> in_ptr{in_l.data(), in_r.data()}, out_ptr{out_l.data(), out_r.data()};
  clap_audio_buffer_t in_buf{}, out_buf{};
  in_buf.channel_count = 2;
  in_buf.data32 = in_ptr.data();
  out_buf.channel_count = 2;
  out_buf.data32 = out_ptr.data();
  clap_host::InputEvents no_events(0);
  clap_host::OutputEvents reported(256);
  clap_process_t p{};
  p.in_events = no_events.clap();
  p.out_events = reported.clap();
  p.audio_inputs = &in_buf;
  p.audio_inputs_count = 1;  // the sidechain input is left unconnected
  p.audio_outputs = &out_buf;
  p.audio_outputs_count = 1;
  p.frames_count = harness_block;

  const auto turn_blocks = static_cast<std::size_t>(turn_seconds * rec.sample_rate) / harness_block;
  const std::size_t turns = std::max<std::size_t>(1, rec.frames() / harness_block / std::max<std::size_t>(1, turn_blocks));
  for (std::size_t turn = 0; turn < turns; ++turn)
    for (auto& run : runs) {
      double t = 0.0;
      for (std::size_t k = 0; k < turn_blocks; ++k) {
        if (run->position + harness_block > rec.frames()) run->position = 0;
        std::copy_n(rec.left.data() + run->position, harness_block, in_l.data());
        std::copy_n(rec.right.data() + run->position, harness_block, in_r.data());
        run->position += harness_block;
        reported.clear();
        const double t0 = thread_seconds();
        run->instance->process(p);  // sets the flush-to-zero mode itself
        t += thread_seconds() - t0;
      }
      run->entry.cpu_seconds += t;
      run->entry.audio_seconds += static_cast<double>(turn_blocks * harness_block) / rec.sample_rate;
    }
  for (auto& run : runs) {
    run->instance->stop_processing();
    run->instance->deactivate();
    result.entries.push_back(run->entry);
    run->instance.reset();  // before its module goes
  }
  return result;
}

PairResult limiter_fast_path(const StereoRecording& rec, double turn_seconds) {
  struct Variant {
    const char* name;
    bool fast_path;
    bool latch;
  };
  constexpr Variant variants[] = {
      {"limiter, fast path and latch on (as shipped)", true, true},
      {"limiter, fast path off", false, true},
      {"limiter, fast path and latch off", false, false},
  };
  PairResult result;
  std::vector<std::unique_ptr<devices::OptoLimiter>> limiters;
  std::vector<limiter::EngineCounters> at_start;
  for (const Variant& v : variants) {
    devices::LimiterConfig c =
        devices::product_limiter_config(devices::threshold_voltage_for(-21.2), devices::cell_records[0]);
    c.fast_path = v.fast_path;
    c.fast_path_first = v.fast_path;
    c.latch_check = v.latch;
    limiters.push_back(std::make_unique<devices::OptoLimiter>(rec.sample_rate, c));
    at_start.push_back(limiters.back()->counters);  // construction solves too; only processing counts
    result.entries.push_back({v.name, 0.0, 0.0, {}});
  }
  // The chain drives the limiter with 2.87 V per unit of its input; +6 dB
  // of gain ahead (the INPUT default) puts the voice well over the threshold.
  constexpr double volts_per_unit = 2.87 * 2.0;
  const auto turn_frames = static_cast<std::size_t>(turn_seconds * rec.sample_rate);
  std::vector<std::size_t> position(limiters.size(), 0);
  std::vector<double> sink(limiters.size(), 0.0);
  for (std::size_t done = 0; done < rec.frames(); done += turn_frames)
    for (std::size_t i = 0; i < limiters.size(); ++i) {
      const std::size_t end = std::min(rec.frames(), done + turn_frames);
      framework::ScopedFlushToZero ftz;
      const double t0 = thread_seconds();
      for (std::size_t k = done; k < end; ++k)
        sink[i] += limiters[i]->process_sample(static_cast<double>(rec.left[k]) * volts_per_unit);
      result.entries[i].cpu_seconds += thread_seconds() - t0;
      result.entries[i].audio_seconds += static_cast<double>(end - done) / rec.sample_rate;
    }
  for (std::size_t i = 0; i < limiters.size(); ++i) {
    const auto& k = limiters[i]->counters;
    const auto& k0 = at_start[i];
    const auto samples = static_cast<double>(k.samples - k0.samples);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.2f iterations/sample, fast %.1f %%, latch %.1f %%, %.0f ns/sample",
                  static_cast<double>(k.iterations - k0.iterations) / samples,
                  100.0 * static_cast<double>(k.fast_steps - k0.fast_steps) / samples,
                  100.0 * static_cast<double>(k.latch_steps - k0.latch_steps) / samples,
                  1e9 * result.entries[i].cpu_seconds / samples);
    result.entries[i].note = buf;
    if (!(sink[i] == sink[i])) result.entries[i].note += " (non-finite output!)";
  }
  return result;
}

}  // namespace fusko::bench
