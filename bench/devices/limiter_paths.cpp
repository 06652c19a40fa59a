// limiter_paths FILE [SECONDS] [BLOCK]: renders an audio file (looped to
// SECONDS, default 60) through the plug-in's whole chain at the file's rate,
// offline, and prints for each limiter channel how its samples were solved:
// Newton iterations per sample, the halvings, rescues and last resorts, the
// fast solver's and the latch's share; the time per chain sample, mean,
// 99.9th and 99.99th percentile and worst, with blocks of BLOCK samples
// (default 1, so that every sample is timed on its own; on a shared machine
// the worst is usually a preemption), and the most Newton iterations one
// block took, which is the model's own worst case. Last, what two channels
// solved in lock step could save at best (a lane leaving the common path
// costing nothing): both channels' iterations against the slower one's, per
// block, for the limiters and for the preamp stages. Then the ten slowest
// blocks, with each channel's iterations and paths in them, which shows what
// the worst block is made of.
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "processor/lib.hpp"

namespace {

using fusko::limiter::EngineCounters;

struct Audio {
  int rate = 0;
  std::vector<float> left, right;
};

bool read_audio(const char* path, Audio& a) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr) return false;
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, interleaved.data(), info.frames);
  sf_close(f);
  a.rate = info.samplerate;
  for (sf_count_t n = 0; n < info.frames; ++n) {
    const std::size_t base = static_cast<std::size_t>(n * info.channels);
    a.left.push_back(interleaved[base]);
    a.right.push_back(interleaved[base + (info.channels > 1 ? 1 : 0)]);
  }
  return !a.left.empty();
}

void print_channel(const char* name, const EngineCounters& c) {
  const double samples = static_cast<double>(c.samples);
  std::printf("%s: %llu samples, %.3f iterations/sample, %.3f Newton calls/sample\n", name,
              static_cast<unsigned long long>(c.samples), static_cast<double>(c.iterations) / samples,
              static_cast<double>(c.newton_calls) / samples);
  std::printf("  fast steps %.2f %%, latch steps %.2f %%, fast rescues %llu, second attempts %llu\n",
              100.0 * static_cast<double>(c.fast_steps) / samples, 100.0 * static_cast<double>(c.latch_steps) / samples,
              static_cast<unsigned long long>(c.fast_rescues), static_cast<unsigned long long>(c.second_attempts));
  std::printf("  halvings %llu, rescues %llu (%llu converged, %llu homotopy ladders), last resorts %llu, resets %llu\n",
              static_cast<unsigned long long>(c.halvings), static_cast<unsigned long long>(c.rescues),
              static_cast<unsigned long long>(c.rescue_successes), static_cast<unsigned long long>(c.homotopy_ladders),
              static_cast<unsigned long long>(c.last_resorts), static_cast<unsigned long long>(c.resets));
  std::printf("  chord hits %llu of %llu checks, dense solves %llu, sparse fallbacks %llu\n",
              static_cast<unsigned long long>(c.chord_hits), static_cast<unsigned long long>(c.chord_checks),
              static_cast<unsigned long long>(c.dense_solves), static_cast<unsigned long long>(c.sparse_fallbacks));
}

// One channel's counts that a lock-step pair of channels would share.
struct LaneCounts {
  std::uint64_t iterations = 0, calls = 0, fast = 0, latch = 0, stage = 0;
};

LaneCounts lane_counts(const fusko::processor::ProcessorPlugin::Chain& chain, std::size_t i) {
  const EngineCounters& c = chain.limiter(i).counters;
  return {c.iterations, c.newton_calls, c.fast_steps, c.latch_steps, chain.preamp(i).stage().newton_iterations()};
}

// Over the blocks: each channel's own work against the slower channel's.
struct LockStep {
  std::uint64_t blocks = 0, sum = 0, slower = 0, same_path = 0, same_work = 0, stage_sum = 0, stage_slower = 0;

  void add(const LaneCounts& l, const LaneCounts& r) {
    ++blocks;
    sum += l.iterations + r.iterations;
    slower += std::max(l.iterations, r.iterations);
    const bool path = l.fast == r.fast && l.latch == r.latch;
    same_path += path ? 1 : 0;
    same_work += path && l.iterations == r.iterations && l.calls == r.calls ? 1 : 0;
    stage_sum += l.stage + r.stage;
    stage_slower += std::max(l.stage, r.stage);
  }
  void print() const {
    const auto saved = [](std::uint64_t all, std::uint64_t max) {
      return all == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(max) / static_cast<double>(all));
    };
    const auto share = [&](std::uint64_t n) { return 100.0 * static_cast<double>(n) / static_cast<double>(blocks); };
    std::printf("lock step, per block: limiter iterations of both channels %llu, of the slower %llu (at most %.1f %% "
                "fewer); both on the same path in %.1f %% of blocks, with the same iterations and calls in %.1f %%\n",
                static_cast<unsigned long long>(sum), static_cast<unsigned long long>(slower), saved(sum, slower),
                share(same_path), share(same_work));
    std::printf("lock step, per block: preamp stage iterations of both channels %llu, of the slower %llu (at most "
                "%.1f %% fewer)\n",
                static_cast<unsigned long long>(stage_sum), static_cast<unsigned long long>(stage_slower),
                saved(stage_sum, stage_slower));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: limiter_paths FILE [SECONDS] [BLOCK]\n");
    return 2;
  }
  Audio audio;
  if (!read_audio(argv[1], audio)) {
    std::fprintf(stderr, "limiter_paths: cannot read %s\n", argv[1]);
    return 1;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
  const std::size_t block = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 1;
  const auto total = static_cast<std::size_t>(seconds * audio.rate);

  fusko::processor::ProcessorPlugin plugin;
  fusko::framework::BufferConfig config;
  config.sample_rate = audio.rate;
  config.max_frames = static_cast<std::uint32_t>(block);
  config.mode = fusko::framework::ProcessMode::offline;
  if (!plugin.initialise(config)) return 1;
  const auto* chain = plugin.chain();
  const EngineCounters before_l = chain->limiter(0).counters;
  const EngineCounters before_r = chain->limiter(1).counters;

  std::vector<float> in_l(block), in_r(block), out_l(block), out_r(block);
  std::vector<double> times;
  times.reserve(total / block + 1);
  std::uint64_t most_iterations = 0;
  double most_at = 0.0;
  double busy = 0.0;
  double worst = 0.0;
  float deepest = 0.0f;
  const auto minus = [](EngineCounters a, const EngineCounters& b) {
    a.samples -= b.samples;
    a.iterations -= b.iterations;
    a.newton_calls -= b.newton_calls;
    a.whole_solves -= b.whole_solves;
    a.block_solves -= b.block_solves;
    a.dense_solves -= b.dense_solves;
    a.sparse_fallbacks -= b.sparse_fallbacks;
    a.chord_checks -= b.chord_checks;
    a.chord_hits -= b.chord_hits;
    a.fast_steps -= b.fast_steps;
    a.latch_steps -= b.latch_steps;
    a.fast_rescues -= b.fast_rescues;
    a.second_attempts -= b.second_attempts;
    a.halvings -= b.halvings;
    a.rescues -= b.rescues;
    a.rescue_successes -= b.rescue_successes;
    a.homotopy_ladders -= b.homotopy_ladders;
    a.last_resorts -= b.last_resorts;
    a.resets -= b.resets;
    return a;
  };
  LockStep lock_step;
  struct Heavy {
    double at, seconds;
    std::uint64_t iterations;
    EngineCounters l, r;
  };
  std::vector<Heavy> heavy;  // the slowest blocks so far, trimmed now and then
  heavy.reserve(201);
  std::size_t src = 0;
  for (std::size_t done = 0; done < total; done += block) {
    const std::size_t n = std::min(block, total - done);
    for (std::size_t k = 0; k < n; ++k) {
      in_l[k] = audio.left[src];
      in_r[k] = audio.right[src];
      src = src + 1 == audio.left.size() ? 0 : src + 1;
    }
    const float* ins[2] = {in_l.data(), in_r.data()};
    float* outs[2] = {out_l.data(), out_r.data()};
    fusko::framework::AudioBlock b;
    b.in = ins;
    b.out = outs;
    b.channels = 2;
    b.frames = static_cast<std::uint32_t>(n);
    const std::uint64_t iterations_before = chain->limiter(0).counters.iterations + chain->limiter(1).counters.iterations;
    const EngineCounters block_l = chain->limiter(0).counters;
    const EngineCounters block_r = chain->limiter(1).counters;
    const LaneCounts lanes_l = lane_counts(*chain, 0);
    const LaneCounts lanes_r = lane_counts(*chain, 1);
    const auto t0 = std::chrono::steady_clock::now();
    plugin.process(b);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto since = [](const LaneCounts& now, const LaneCounts& then) {
      return LaneCounts{now.iterations - then.iterations, now.calls - then.calls, now.fast - then.fast,
                        now.latch - then.latch, now.stage - then.stage};
    };
    lock_step.add(since(lane_counts(*chain, 0), lanes_l), since(lane_counts(*chain, 1), lanes_r));
    busy += t;
    worst = std::max(worst, t / static_cast<double>(n));
    times.push_back(t / static_cast<double>(n));
    const std::uint64_t iterations =
        chain->limiter(0).counters.iterations + chain->limiter(1).counters.iterations - iterations_before;
    heavy.push_back({static_cast<double>(done) / audio.rate, t, iterations, minus(chain->limiter(0).counters, block_l),
                     minus(chain->limiter(1).counters, block_r)});
    if (heavy.size() > 200) {
      std::sort(heavy.begin(), heavy.end(), [](const Heavy& p, const Heavy& q) { return p.seconds > q.seconds; });
      heavy.resize(10);
    }
    if (iterations > most_iterations) {
      most_iterations = iterations;
      most_at = static_cast<double>(done) / audio.rate;
    }
    deepest = std::min(deepest, plugin.meters().gain_reduction_db.load());
  }

  EngineCounters l = chain->limiter(0).counters;
  EngineCounters r = chain->limiter(1).counters;
  std::printf("%s: %.1f s at %d Hz, blocks of %zu, deepest gain reduction %.2f dB\n", argv[1], seconds, audio.rate, block,
              static_cast<double>(deepest));
  std::sort(times.begin(), times.end());
  std::printf("chain: %.0f ns per sample (real-time factor %.2f); per sample 99.9 %% %.1f us, 99.99 %% %.1f us, worst %.1f us\n",
              1e9 * busy / static_cast<double>(total), seconds / busy, 1e6 * times[times.size() * 999 / 1000],
              1e6 * times[times.size() * 9999 / 10000], 1e6 * worst);
  std::printf("most Newton iterations in one block, both channels: %llu (at %.3f s)\n",
              static_cast<unsigned long long>(most_iterations), most_at);
  print_channel("left", minus(l, before_l));
  print_channel("right", minus(r, before_r));
  lock_step.print();
  std::sort(heavy.begin(), heavy.end(), [](const Heavy& p, const Heavy& q) { return p.seconds > q.seconds; });
  heavy.resize(std::min<std::size_t>(heavy.size(), 10));
  for (const Heavy& h : heavy) {
    const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("heavy block at %.4f s: %.1f us, %llu iterations (L %llu, R %llu); fast L %llu R %llu, latch L %llu R %llu, "
                "second attempts %llu/%llu, fast rescues %llu/%llu, halvings %llu/%llu, rescues %llu/%llu, last resorts %llu/%llu\n",
                h.at, 1e6 * h.seconds, u(h.iterations), u(h.l.iterations), u(h.r.iterations), u(h.l.fast_steps),
                u(h.r.fast_steps), u(h.l.latch_steps), u(h.r.latch_steps), u(h.l.second_attempts), u(h.r.second_attempts),
                u(h.l.fast_rescues), u(h.r.fast_rescues), u(h.l.halvings), u(h.r.halvings), u(h.l.rescues), u(h.r.rescues),
                u(h.l.last_resorts), u(h.r.last_resorts));
  }
  return 0;
}
