#include "chain_run.hpp"

#include <algorithm>
#include <array>
#include <vector>
#include <cmath>

#include "framework/flush_to_zero.hpp"
#include "thread_clock.hpp"
#include "processor/lib.hpp"
#include "processor/oversampler.hpp"

namespace fusko::bench {

namespace {

struct Counts {
  std::uint64_t stage = 0, samples = 0, iterations = 0, fast = 0, latch = 0;
};

Counts counts(const processor::ProcessorPlugin::Chain& chain) noexcept {
  Counts c;
  for (std::size_t i = 0; i < 2; ++i) {
    c.stage += chain.preamp(i).stage().newton_iterations();
    const auto& k = chain.limiter(i).counters;
    c.samples += k.samples;
    c.iterations += k.iterations;
    c.fast += k.fast_steps;
    c.latch += k.latch_steps;
  }
  return c;
}

}  // namespace

namespace {

struct Render {
  std::vector<double> block_seconds;
  double total = 0.0;
  Counts counted;
};

Render render_once(const StereoRecording& rec, const ChainSettings& s) {
  processor::ProcessorPlugin plugin;
  processor::ProcessorParams& p = plugin.processor_params();
  p.os.set_value(static_cast<double>(s.os));
  if (s.capsule) p.caps.set_value(static_cast<double>(*s.capsule));
  if (s.cell) p.cell.set_value(static_cast<double>(*s.cell));
  framework::BufferConfig config;
  config.sample_rate = rec.sample_rate;
  config.max_frames = harness_block;
  config.mode = framework::ProcessMode::offline;  // fixed settings: nothing to rebuild in the background
  plugin.initialise(config);
  const processor::ProcessorPlugin::Chain& chain = *plugin.chain();

  std::array<float, harness_block> in_l{}, in_r{}, out_l{}, out_r{};
  const float* in[2] = {in_l.data(), in_r.data()};
  float* out[2] = {out_l.data(), out_r.data()};
  framework::AudioBlock b;
  b.in = in;
  b.out = out;
  b.channels = 2;
  b.frames = harness_block;

  Render r;
  const std::size_t blocks = rec.frames() / harness_block;
  r.block_seconds.resize(blocks);
  const Counts before = counts(chain);
  const double range_lo = p.thresh.definition().min, range_hi = p.thresh.definition().max;
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t at = k * harness_block;
    std::copy_n(rec.left.data() + at, harness_block, in_l.data());
    std::copy_n(rec.right.data() + at, harness_block, in_r.data());
    if (s.sweep_threshold) {
      const double phase = std::fmod(static_cast<double>(at) / rec.sample_rate / 10.0, 1.0);
      const double tri = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
      p.thresh.set_value(range_lo + tri * (range_hi - range_lo));
    }
    const double t0 = thread_seconds();
    {
      framework::ScopedFlushToZero ftz;
      plugin.process(b);
    }
    r.block_seconds[k] = thread_seconds() - t0;
    r.total += r.block_seconds[k];
  }
  const Counts after = counts(chain);
  r.counted = {after.stage - before.stage, after.samples - before.samples, after.iterations - before.iterations,
               after.fast - before.fast, after.latch - before.latch};
  return r;
}

}  // namespace

ChainFigures run_chain(const StereoRecording& rec, const ChainSettings& s) {
  ChainFigures f;
  f.internal_rate = processor::internal_rate(rec.sample_rate, processor::oversampling_mode_index(s.os, rec.sample_rate));
  Render best = render_once(rec, s);
  std::vector<double> fastest = best.block_seconds;
  for (int i = 1; i < s.repeats; ++i) {
    Render again = render_once(rec, s);
    for (std::size_t k = 0; k < fastest.size(); ++k) fastest[k] = std::min(fastest[k], again.block_seconds[k]);
    if (again.total < best.total) best = std::move(again);
  }
  const double block_seconds = harness_block / rec.sample_rate;
  for (std::size_t k = 0; k < fastest.size(); ++k)
    if (fastest[k] / block_seconds > f.worst_block) {
      f.worst_block = fastest[k] / block_seconds;
      f.worst_block_at = static_cast<double>(k * harness_block) / rec.sample_rate;
    }
  f.cpu_seconds = best.total;
  f.audio_seconds = static_cast<double>(fastest.size() * harness_block) / rec.sample_rate;
  f.realtime_factor = f.audio_seconds / f.cpu_seconds;
  const Counts& c = best.counted;  // the same in every render: the input and settings are
  f.stage_iterations = static_cast<double>(c.stage) / (2.0 * f.audio_seconds * f.internal_rate);
  const double samples = static_cast<double>(c.samples);
  f.limiter_iterations = static_cast<double>(c.iterations) / samples;
  f.fast_share = static_cast<double>(c.fast) / samples;
  f.latch_share = static_cast<double>(c.latch) / samples;
  return f;
}

}  // namespace fusko::bench
