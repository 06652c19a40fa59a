#include "fusko_render/render.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "framework/clap/clap_meter_ext.h"
#include "fusko_render/interrupt.hpp"

namespace fusko::render {

namespace {

// The process call's buffers. The main ports carry the files; the sidechain
// file goes to the auxiliary input named "Sidechain" (else the first one).
// Every other input, and that one without a file, has no channels, which a
// plug-in takes as not connected. Other outputs share one scratch plane.
class ProcessBuffers {
public:
  ProcessBuffers(const clap_host::Instance& instance, std::uint32_t block, bool sidechain)
      : in_ports_(instance.ports(true)), out_ports_(instance.ports(false)) {
    for (auto* plane : {&in_l_, &in_r_, &side_l_, &side_r_, &out_l_, &out_r_, &scratch_}) plane->assign(block, 0.0f);
    for (std::size_t i = 0; i < in_ports_.size(); ++i) {
      if (in_ports_[i].main && main_in_ < 0) main_in_ = static_cast<int>(i);
      if (!in_ports_[i].main && (aux_ < 0 || in_ports_[i].name == "Sidechain")) aux_ = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < out_ports_.size(); ++i)
      if (out_ports_[i].main && main_out_ < 0) main_out_ = static_cast<int>(i);

    inputs_.assign(in_ports_.size(), clap_audio_buffer_t{});
    outputs_.assign(out_ports_.size(), clap_audio_buffer_t{});
    if (main_in_ >= 0) connect(inputs_[static_cast<std::size_t>(main_in_)], main_in_planes_, in_l_, in_r_);
    if (aux_ >= 0 && sidechain) connect(inputs_[static_cast<std::size_t>(aux_)], side_planes_, side_l_, side_r_);
    scratch_planes_.fill(scratch_.data());
    for (std::size_t i = 0; i < out_ports_.size(); ++i) {
      if (static_cast<int>(i) == main_out_) {
        connect(outputs_[i], main_out_planes_, out_l_, out_r_);
      } else {
        outputs_[i].channel_count = std::min(out_ports_[i].channel_count, max_channels);
        outputs_[i].data32 = scratch_planes_.data();
      }
    }
  }

  bool stereo_main() const noexcept {
    return main_in_ >= 0 && main_out_ >= 0 && in_ports_[static_cast<std::size_t>(main_in_)].channel_count == 2 &&
           out_ports_[static_cast<std::size_t>(main_out_)].channel_count == 2;
  }
  bool has_aux() const noexcept { return aux_ >= 0; }

  float* in_l() noexcept { return in_l_.data(); }
  float* in_r() noexcept { return in_r_.data(); }
  float* side_l() noexcept { return side_l_.data(); }
  float* side_r() noexcept { return side_r_.data(); }
  const float* out_l() const noexcept { return out_l_.data(); }
  const float* out_r() const noexcept { return out_r_.data(); }

  void describe(clap_process_t& p) noexcept {
    p.audio_inputs = inputs_.data();
    p.audio_inputs_count = static_cast<std::uint32_t>(inputs_.size());
    p.audio_outputs = outputs_.data();
    p.audio_outputs_count = static_cast<std::uint32_t>(outputs_.size());
  }

private:
  static constexpr std::uint32_t max_channels = 8;
  using Planes = std::array<float*, 2>;

  static void connect(clap_audio_buffer_t& b, Planes& planes, std::vector<float>& l, std::vector<float>& r) {
    planes = {l.data(), r.data()};
    b.channel_count = 2;
    b.data32 = planes.data();
  }

  std::vector<clap_host::AudioPort> in_ports_, out_ports_;
  std::vector<float> in_l_, in_r_, side_l_, side_r_, out_l_, out_r_, scratch_;
  Planes main_in_planes_{}, side_planes_{}, main_out_planes_{};
  std::array<float*, max_channels> scratch_planes_{};
  std::vector<clap_audio_buffer_t> inputs_, outputs_;
  int main_in_ = -1, main_out_ = -1, aux_ = -1;
};

}  // namespace

RenderResult render(clap_host::Instance& instance, AudioReader& in, AudioReader* sidechain, AudioWriter& out,
                    const RenderSettings& settings) {
  RenderResult r;
  r.figures.sample_rate = in.sample_rate();
  ProcessBuffers buffers(instance, settings.block, sidechain != nullptr);
  if (!buffers.stereo_main()) {
    r.error = "the plug-in has no stereo main input and output";
    return r;
  }
  if (sidechain != nullptr && !buffers.has_aux()) {
    r.error = "the plug-in has no sidechain input";
    return r;
  }

  clap_host::InputEvents no_events(0);
  clap_host::OutputEvents reported(1024);
  clap_process_t p{};
  p.transport = nullptr;
  p.in_events = no_events.clap();
  p.out_events = reported.clap();
  buffers.describe(p);

  // The plug-in's own meters, read after every block: the deepest gain
  // reduction it showed is what a user would have seen on its meter.
  const clap_plugin_t& raw = instance.plugin();
  const auto* meters = raw.get_extension != nullptr
                           ? static_cast<const fusko_plugin_meters_t*>(raw.get_extension(&raw, FUSKO_EXT_METERS))
                           : nullptr;

  ProgressBar progress(static_cast<std::uint64_t>(std::max<std::int64_t>(in.frames(), 0)), in.sample_rate(),
                       settings.progress);
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t to_drop = settings.compensation;
  std::uint32_t to_flush = settings.compensation;
  bool input_done = false;
  bool side_done = sidechain == nullptr;
  std::int64_t steady_time = 0;

  while (true) {
    if (interrupted()) {
      r.outcome = RenderOutcome::interrupted;
      return r;
    }
    std::uint32_t n = 0;
    if (!input_done) {
      n = static_cast<std::uint32_t>(in.read(buffers.in_l(), buffers.in_r(), settings.block));
      if (in.failed()) {
        r.error = "cannot read " + in.path() + " to the end";
        return r;
      }
      r.figures.in.add(buffers.in_l(), buffers.in_r(), n);
      r.figures.input_frames += n;
      if (n < settings.block) input_done = true;
    }
    if (n == 0) {
      // The input is spent: push silence through to bring out the latency tail.
      n = std::min(to_flush, settings.block);
      to_flush -= n;
      if (n == 0) break;
      std::fill_n(buffers.in_l(), n, 0.0f);
      std::fill_n(buffers.in_r(), n, 0.0f);
    }
    if (sidechain != nullptr) {
      std::uint32_t got = 0;
      if (!side_done) {
        got = static_cast<std::uint32_t>(sidechain->read(buffers.side_l(), buffers.side_r(), n));
        if (sidechain->failed()) {
          r.error = "cannot read " + sidechain->path() + " to the end";
          return r;
        }
        if (got < n) side_done = true;
      }
      std::fill(buffers.side_l() + got, buffers.side_l() + n, 0.0f);
      std::fill(buffers.side_r() + got, buffers.side_r() + n, 0.0f);
    }

    p.frames_count = n;
    p.steady_time = steady_time;
    steady_time += n;
    reported.clear();
    if (instance.process(p) == CLAP_PROCESS_ERROR) {
      r.error = "the plug-in reported an error while processing";
      return r;
    }
    float gain_reduction = 0.0f;
    float lamp = 0.0f;
    if (meters != nullptr && meters->get != nullptr && meters->get(&raw, &gain_reduction, &lamp)) {
      r.figures.deepest_gain_reduction_db = std::min(r.figures.deepest_gain_reduction_db.value_or(0.0f), gain_reduction);
      r.figures.brightest_lamp_ma = std::max(r.figures.brightest_lamp_ma.value_or(0.0f), lamp);
    }

    const std::uint32_t skip = std::min(to_drop, n);
    to_drop -= skip;
    const std::uint32_t keep = n - skip;
    if (keep > 0) {
      r.figures.out.add(buffers.out_l() + skip, buffers.out_r() + skip, keep);
      if (!out.write(buffers.out_l() + skip, buffers.out_r() + skip, keep)) {
        r.error = out.error();
        return r;
      }
    }
    progress.update(static_cast<std::uint64_t>(r.figures.input_frames));
  }
  progress.finish();
  r.figures.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.outcome = RenderOutcome::done;
  return r;
}

}  // namespace fusko::render
