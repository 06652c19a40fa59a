/*
 * Drives the plug-in through its CLAP function table without a host and measures every process
 * call. For each block run_soak draws input from Programme, queues the parameter events of a scene
 * when one is due, times the call and scans the output. Times and limiter work go into per-block
 * arrays, and the statistics are worked out from them after the loop. The limiter counters come
 * straight from the product object, which belongs to the plug-in instance, so they must be read
 * before destroy. describe then turns the finished report into text.
 */
#include "soak/soak.hpp"

#include <clap/events.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "framework/clap/clap_plugin.hpp"
#include "framework/param.hpp"
#include "framework/product_hooks.hpp"
#include "processor/lib.hpp"

namespace fusko::soak {

namespace {

constexpr int capsules = 10;
constexpr int feeds = 7;
constexpr int cells = 8;
constexpr int combinations = capsules * feeds;

// The events of one block, in fixed storage.
class BlockEvents {
public:
  BlockEvents() {
    // The list carries a pointer to this very object, so a copied or moved BlockEvents would still
    // hand out the events of the old one. The callbacks capture nothing, as they must to convert
    // to C function pointers, and find the object through ctx.
    list_.ctx = this;
    list_.size = [](const clap_input_events_t* l) { return static_cast<const BlockEvents*>(l->ctx)->count_; };
    list_.get = [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
      const auto* self = static_cast<const BlockEvents*>(l->ctx);
      return i < self->count_ ? &self->events_[i].header : nullptr;
    };
  }
  void clear() noexcept { count_ = 0; }
  void add(std::uint32_t time, std::string_view id, double value) noexcept {
    // Events beyond the 32nd are dropped without notice. A scene adds nine, and the list is
    // cleared before each block.
    if (count_ == events_.size()) return;
    clap_event_param_value_t& e = events_[count_++];
    e = {};
    // The size is that of the whole parameter event, not of the header alone: the reader receives
    // a header pointer and uses size and type to interpret what follows.
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = framework::numeric_id_for(id);
    // In CLAP, -1 is the wildcard, so the value applies to the parameter as a whole and not to one
    // note, port, channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
  }
  const clap_input_events_t* clap() const noexcept { return &list_; }

private:
  std::array<clap_event_param_value_t, 32> events_{};
  std::uint32_t count_ = 0;
  clap_input_events_t list_{};
};

// Scene k: capsule k mod 10 with supply k div 10 (so 70 scenes meet every
// pair), cell k mod 8, at the extreme gains.
void scene_events(int k, std::uint32_t time, BlockEvents& ev) {
  // Scene 23 gives capsule 3, supply 2 and cell 7. After 70 scenes the pairs repeat with other
  // cells: pair 5 meets cell 5 in scene 5 and cell 3 in scene 75.
  const int combo = k % combinations;
  ev.add(time, "caps", combo % capsules);
  ev.add(time, "feed", combo / capsules);
  ev.add(time, "cell", k % cells);
  ev.add(time, "micgain", 40.0);
  ev.add(time, "input", 24.0);
  ev.add(time, "thresh", -36.0);
  ev.add(time, "os", 2.0);
  ev.add(time, "mix", 1.0);
  ev.add(time, "power", 1.0);
}

// A loud, changing programme: tone clusters, noise bursts, square waves and
// short silences, so the limiter attacks and releases all the time.
class Programme {
public:
  // The fixed seed makes the noise the same on every run of one build, so two reports can be
  // compared.
  explicit Programme(double rate) : rate_(rate), rng_(1234) {}
  void next(float& l, float& r) noexcept {
    // Time is derived from the sample count instead of being summed up, so rounding errors do not
    // build up over a long render.
    const double t = static_cast<double>(n_++) / rate_;
    // Sections last 0.7 s and the cycle of five repeats every 3.5 s. At t = 2.5 s, 2.5 / 0.7 is
    // 3.57, which selects section 3, the silence.
    const auto section = static_cast<int>(t / 0.7) % 5;
    const double env = 0.5 + 0.5 * std::sin(2.0 * 3.141592653589793 * 0.9 * t);
    double a = 0.0, b = 0.0;
    switch (section) {
      case 0:
        a = 0.6 * std::sin(2.0 * 3.141592653589793 * 220.0 * t) + 0.4 * std::sin(2.0 * 3.141592653589793 * 3150.0 * t);
        b = 0.9 * std::sin(2.0 * 3.141592653589793 * 97.0 * t);
        break;
      case 1:
        a = noise_(rng_);
        b = noise_(rng_);
        break;
      case 2:
        a = std::fmod(t * 150.0, 1.0) < 0.5 ? 1.0 : -1.0;
        b = std::fmod(t * 1234.0, 1.0) < 0.5 ? -1.0 : 1.0;
        break;
      case 3:
        a = b = 0.0;  // silence: the limiter releases, the light memory decays
        break;
      default:
        a = env * std::sin(2.0 * 3.141592653589793 * 50.0 * t);
        b = env * noise_(rng_);
        break;
    }
    l = static_cast<float>(std::clamp(a, -1.0, 1.0));
    r = static_cast<float>(std::clamp(b, -1.0, 1.0));
  }

private:
  double rate_;
  std::uint64_t n_ = 0;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> noise_{-1.0, 1.0};
};

}  // namespace

bool run_soak(const SoakOptions& options, SoakReport& report) {
  // The counts and maxima below build on the values already in the report, so one that is reused
  // must start from its defaults.
  report = {};
  static const char* no_features[] = {nullptr};
  static const clap_plugin_descriptor_t desc{CLAP_VERSION_INIT, "example.zelk.fusko", "FUSKO", "", "", "", "",
                                             "", "", no_features};
  // No host: the face asks nothing of it.
  auto* face = new framework::clap::ClapPlugin(&desc, nullptr, framework::product_info(),
                                               std::make_unique<processor::ProcessorPlugin>());
  const clap_plugin_t* plugin = face->clap();
  // The downcast relies on plugin() returning the ProcessorPlugin handed over above. The reference
  // is needed for the limiter counters and must not be used after destroy.
  auto& product = static_cast<processor::ProcessorPlugin&>(face->plugin());
  if (!plugin->init(plugin)) {
    plugin->destroy(plugin);
    return false;
  }
  if (!options.realtime) face->set_render_offline(true);
  // The command line refuses a block of 0, but another caller may pass it, and the block count
  // below divides by this value.
  const std::uint32_t block = std::max<std::uint32_t>(options.block, 1);
  if (!plugin->activate(plugin, options.sample_rate, 1, block)) {
    plugin->destroy(plugin);
    return false;
  }
  plugin->start_processing(plugin);

  const auto total = static_cast<std::uint64_t>(options.seconds * options.sample_rate);
  // Rounds up so that a remainder gets its own short block: 100 frames in blocks of 64 make two
  // calls, of 64 and 36 frames. The minimum of 1 given to activate allows for that.
  const std::uint64_t blocks = (total + block - 1) / block;
  // Seventy scenes at least, so every capsule meets every supply, each a few
  // seconds long in a ten-minute run.
  const double scene_seconds = std::max(0.25, options.seconds / combinations);
  // The defaults give 600 / 70 = 8.57 s, cut to 411428 frames. Seventy of those end 40 frames
  // before the render does, so a 71st scene begins in the last block. Because of the 0.25 s floor,
  // a run needs about 17.5 s to reach all 70 pairs.
  const auto scene_frames = static_cast<std::uint64_t>(scene_seconds * options.sample_rate);

  std::vector<float> in_l(block), in_r(block), out_l(block), out_r(block);
  // Sized before the loop, so that recording a block's figures allocates nothing while the render
  // runs.
  std::vector<float> block_us(blocks, 0.0f);
  std::vector<std::uint32_t> block_iterations(blocks, 0), block_rescues(blocks, 0);
  // What the limiters did so far, read between calls (plain counters).
  const auto limiter_work = [&](std::uint64_t& iterations, std::uint64_t& rescues) {
    iterations = rescues = 0;
    if (const auto* chain = product.chain()) {
      for (std::size_t c = 0; c < 2; ++c) {
        iterations += chain->limiter(c).counters.iterations;
        rescues += chain->limiter(c).counters.rescues;
      }
    }
  };
  float* ins[2] = {in_l.data(), in_r.data()};
  float* outs[2] = {out_l.data(), out_r.data()};
  clap_audio_buffer_t inputs[1] = {{ins, nullptr, 2, 0, 0}};
  clap_audio_buffer_t outputs[1] = {{outs, nullptr, 2, 0, 0}};
  BlockEvents events;
  Programme programme(options.sample_rate);
  clap_process_t p{};
  p.audio_inputs = inputs;
  p.audio_inputs_count = 1;
  p.audio_outputs = outputs;
  p.audio_outputs_count = 1;
  // Set once for the whole run: the same BlockEvents is cleared and refilled in place, so the
  // pointer stays good.
  p.in_events = events.clap();

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t pos = 0;
  int scene = 0;
  std::uint64_t next_scene_at = 0;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, total - pos));
    for (std::uint32_t i = 0; i < n; ++i) programme.next(in_l[i], in_r[i]);
    events.clear();
    // True for the block that contains the due frame, and the event time is the offset within it.
    // With the defaults, scene 1 is due at frame 411428; the block starting at 411392 contains it,
    // so its events get time 36.
    if (pos + n > next_scene_at) {
      scene_events(scene++, static_cast<std::uint32_t>(next_scene_at - pos), events);
      next_scene_at += scene_frames;
    }
    p.frames_count = n;
    p.steady_time = static_cast<std::int64_t>(pos);
    std::uint64_t it0 = 0, re0 = 0, it1 = 0, re1 = 0;
    limiter_work(it0, re0);
    // Only the process call lies between the two clock readings; making the programme, building
    // events and reading counters stay outside the measured time.
    const auto t0 = std::chrono::steady_clock::now();
    const clap_process_status status = plugin->process(plugin, &p);
    const auto t1 = std::chrono::steady_clock::now();
    limiter_work(it1, re1);
    block_us[b] = static_cast<float>(std::chrono::duration<double, std::micro>(t1 - t0).count());
    block_iterations[b] = static_cast<std::uint32_t>(it1 - it0);
    block_rescues[b] = static_cast<std::uint32_t>(re1 - re0);
    // Any status other than CONTINUE counts as an error, the sleep and tail statuses included.
    if (status != CLAP_PROCESS_CONTINUE) ++report.process_errors;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (const float v : {out_l[i], out_r[i]}) {
        if (!std::isfinite(v)) {
          ++report.non_finite;
          // Skips the peak, where a single infinity would stick and hide the largest finite
          // magnitude.
          continue;
        }
        if (std::fpclassify(v) == FP_SUBNORMAL) ++report.subnormal;
        report.peak = std::max(report.peak, std::fabs(v));
      }
    }
    pos += n;
  }
  report.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  report.frames = pos;
  report.sample_rate = options.sample_rate;
  report.block = block;
  report.blocks = blocks;
  report.scenes = scene;
  report.scene_seconds = scene_seconds;
  // Half the playing time of a full block in microseconds: 64 frames at 48 kHz last 1333.3 us, so
  // the bound is 666.7 us.
  report.bound_us = 0.5 * 1e6 * block / options.sample_rate;
  double sum = 0.0;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    sum += block_us[b];
    if (block_us[b] > report.worst_block_us) {
      report.worst_block_us = block_us[b];
      report.worst_block_index = b;
    }
    if (block_us[b] > report.bound_us) ++report.blocks_over_bound;
  }
  report.mean_block_us = blocks > 0 ? sum / static_cast<double>(blocks) : 0.0;
  double iterations = 0.0;
  for (const std::uint32_t v : block_iterations) iterations += v;
  report.mean_block_iterations = blocks > 0 ? iterations / static_cast<double>(blocks) : 0.0;
  {
    std::vector<std::uint64_t> order(blocks);
    for (std::uint64_t b = 0; b < blocks; ++b) order[b] = b;
    const std::size_t top = std::min<std::size_t>(5, order.size());
    // Sorts block indices and not the times themselves, so that the iterations, rescues and
    // position of each slow call can still be looked up. With fewer than five blocks the remaining
    // report entries stay zero.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                      [&](std::uint64_t a, std::uint64_t b) { return block_us[a] > block_us[b]; });
    for (std::size_t k = 0; k < top; ++k) {
      report.worst_blocks[k] = order[k];
      report.worst_blocks_us[k] = block_us[order[k]];
      report.worst_blocks_iterations[k] = block_iterations[order[k]];
      report.worst_blocks_rescues[k] = block_rescues[order[k]];
      const std::uint64_t at = order[k] * block;
      // The first frame of the block decides: at 48 kHz a start fewer than 4800 frames into a
      // scene counts, and the opening scene counts like the others.
      if (scene_frames > 0 && at % scene_frames < static_cast<std::uint64_t>(0.1 * options.sample_rate))
        ++report.scene_change_blocks_in_worst;
    }
  }
  if (blocks > 0) {
    // Works on a copy because nth_element reorders its range. For 450000 blocks k is 449549, which
    // leaves 450 blocks ranked above it.
    std::vector<float> sorted = block_us;
    const auto k = static_cast<std::size_t>(0.999 * static_cast<double>(blocks - 1));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
    report.p999_block_us = sorted[k];
  }
  if (const auto* chain = product.chain()) {
    for (std::size_t c = 0; c < 2; ++c) {
      report.limiter[c] = chain->limiter(c).counters;
      report.limiter_failed_calls[c] = chain->limiter(c).failed_calls;
    }
  }
  // CLAP requires this order, the reverse of the start-up: processing stops before deactivation,
  // and deactivation comes before destroy.
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
  return true;
}

std::string describe(const SoakReport& r) {
  std::string out;
  char line[320];
  // Each call formats into the shared line buffer and appends the result to out. snprintf stays
  // within the buffer and cuts a piece off after 319 characters.
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  // std::uint64_t is unsigned long on some platforms, while %llu needs unsigned long long; a
  // variadic call does not convert between them.
  const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  add("audio: %.1f s at %.0f Hz in %llu blocks of %u, %d scenes of %.2f s, rendered in %.1f s\n",
      static_cast<double>(r.frames) / r.sample_rate, r.sample_rate, u(r.blocks), r.block, r.scenes, r.scene_seconds,
      r.wall_seconds);
  add("output: %llu non-finite, %llu subnormal, peak %.6f, %d process errors\n", u(r.non_finite), u(r.subnormal),
      static_cast<double>(r.peak), r.process_errors);
  add("block time: worst %.1f us (block %llu, at %.2f s), 99.9 %% %.1f us, mean %.1f us; bound %.1f us, "
      "%llu blocks over it\n",
      r.worst_block_us, u(r.worst_block_index), static_cast<double>(r.worst_block_index * r.block) / r.sample_rate,
      r.p999_block_us, r.mean_block_us, r.bound_us, u(r.blocks_over_bound));
  add("slowest calls (limiter Newton iterations and rescues in the call; %.0f iterations in a mean call):",
      r.mean_block_iterations);
  for (int k = 0; k < 5; ++k)
    add(" %.1f us at %.3f s (%u, %u);", r.worst_blocks_us[k],
        static_cast<double>(r.worst_blocks[k] * r.block) / r.sample_rate, r.worst_blocks_iterations[k],
        r.worst_blocks_rescues[k]);
  add(" %llu of them within 0.1 s after a scene change\n", u(r.scene_change_blocks_in_worst));
  for (int c = 0; c < 2; ++c) {
    const limiter::EngineCounters& k = r.limiter[c];
    add("limiter %s: %llu samples, %llu Newton iterations, %llu failed calls; fast steps %llu, latch steps %llu, "
        "fast rescues %llu, second attempts %llu, halvings %llu, rescues %llu (%llu succeeded), homotopy ladders %llu, "
        "last resorts %llu, sparse fallbacks %llu, dense solves %llu, resets %llu\n",
        c == 0 ? "left" : "right", u(k.samples), u(k.iterations), u(r.limiter_failed_calls[c]), u(k.fast_steps),
        u(k.latch_steps), u(k.fast_rescues), u(k.second_attempts), u(k.halvings), u(k.rescues),
        u(k.rescue_successes), u(k.homotopy_ladders), u(k.last_resorts), u(k.sparse_fallbacks), u(k.dense_solves),
        u(k.resets));
  }
  return out;
}

}  // namespace fusko::soak
