/*
 * Plays one case through a fresh plug-in instance and collects its stereo output. Setting texts
 * are first resolved to parameter values and flushed, then the plug-in is activated, its ports are
 * wired to fixed buffers, and the input is fed through them block by block. The order matters:
 * render mode and settings come before activation, and processing starts after it. The first step
 * that fails ends the render with a message instead of a signal.
 */
#include "golden_render.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "clap_host/event_lists.hpp"
#include "clap_host/host.hpp"
#include "clap_host/instance.hpp"
#include "clap_host/param_directory.hpp"

namespace fusko::golden {

namespace {

using clap_host::Result;

struct Change {
  clap_id id;
  double value;
};

// Looks up each setting and lets the plug-in's own text parsing give the value, stopping at the
// first unknown id or refused text. A case with no settings gives an empty list, which is a
// success and leaves the plug-in at its defaults.
Result<std::vector<Change>> resolve(const clap_host::ParamDirectory& params, const GoldenCase& c) {
  std::vector<Change> changes;
  for (std::size_t i = 0; i < c.setting_count; ++i) {
    const Setting& s = c.settings[i];
    const clap_host::ParamEntry* p = params.find(s.id);
    if (p == nullptr) return Result<std::vector<Change>>::fail(std::string("no parameter ") + s.id);
    const clap_host::ParsedValue v = params.parse(*p, s.text);
    if (v.outcome != clap_host::ValueOutcome::ok)
      return Result<std::vector<Change>>::fail(std::string("the plug-in does not take ") + s.id + "=" + s.text);
    changes.push_back({p->id, v.value});
  }
  return Result<std::vector<Change>>::ok(std::move(changes));
}

}  // namespace

Result<StereoSignal> render_case(const clap_host::ClapModule& module, const GoldenCase& c, const StereoSignal& in,
                                 const StereoSignal* sidechain) {
  using R = Result<StereoSignal>;
  // Declared before the instance that is created with it, so it is destroyed after it.
  clap_host::Host host({"golden-record", "ZELK", "https://zelk.example", "1"});
  auto made = clap_host::Instance::create(module, host, "");
  if (!made) return R::fail(made.error());
  clap_host::Instance& plugin = **made;
  const auto params = clap_host::ParamDirectory::read(plugin);
  if (!plugin.set_render_mode(CLAP_RENDER_OFFLINE)) return R::fail("the plug-in has no offline render mode");

  auto changes = resolve(params, c);
  if (!changes) return R::fail(changes.error());
  if (!changes->empty()) {
    clap_host::InputEvents events(changes->size());
    for (const Change& ch : *changes) events.add_param_value(ch.id, ch.value, 0);
    clap_host::OutputEvents reported(64);
    if (!plugin.flush_params(events, reported)) return R::fail("the plug-in does not take parameter values");
  }
  // Looked up for every case, but a missing parameter matters only to a sweep, the one place the
  // pointer is followed.
  const clap_host::ParamEntry* thresh = params.find("thresh");
  if (c.threshold_sweep && thresh == nullptr) return R::fail("no parameter thresh");

  // Blocks may be 1 to 256 frames because the last one can be short: 44100 frames make 172 full
  // blocks and one of 68.
  if (!plugin.activate(c.sample_rate, 1, golden_block)) return R::fail("the plug-in refuses the sample rate");
  if (!plugin.start_processing()) return R::fail("the plug-in would not start processing");

  // Buffers: main in/out stereo, the sidechain on the first non-main input
  // when the case has one; other ports get no channels (not connected).
  const auto in_ports = plugin.ports(true);
  const auto out_ports = plugin.ports(false);
  std::array<std::vector<float>, 6> planes;  // in L R, side L R, out L R
  // Sized once before the pointers below are taken; resizing a plane later would leave the plug-in
  // with dangling pointers.
  for (auto& p : planes) p.assign(golden_block, 0.0f);
  std::array<float*, 2> in_ptr{planes[0].data(), planes[1].data()};
  std::array<float*, 2> side_ptr{planes[2].data(), planes[3].data()};
  std::array<float*, 2> out_ptr{planes[4].data(), planes[5].data()};
  // The entries start zeroed, so a port that the loops below skip keeps zero channels and null
  // data.
  std::vector<clap_audio_buffer_t> inputs(in_ports.size()), outputs(out_ports.size());
  bool have_main_in = false, have_side = false, have_main_out = false;
  for (std::size_t i = 0; i < in_ports.size(); ++i) {
    if (in_ports[i].main && !have_main_in) {
      inputs[i].channel_count = 2;
      inputs[i].data32 = in_ptr.data();
      have_main_in = true;
    } else if (!in_ports[i].main && sidechain != nullptr && !have_side) {
      inputs[i].channel_count = 2;
      inputs[i].data32 = side_ptr.data();
      have_side = true;
    }
  }
  for (std::size_t i = 0; i < out_ports.size(); ++i)
    if (out_ports[i].main && !have_main_out) {
      outputs[i].channel_count = 2;
      outputs[i].data32 = out_ptr.data();
      have_main_out = true;
    }
  if (!have_main_in || !have_main_out || (sidechain != nullptr && !have_side))
    return R::fail("the plug-in lacks a port the case needs");

  // 256 / 300 + 2 gives 2, enough since a block shorter than the step holds at most one sweep
  // event.
  clap_host::InputEvents events(golden_block / threshold_step + 2);
  clap_host::OutputEvents reported(1024);
  clap_process_t p{};
  // The process struct keeps pointing at these same lists and buffers, so each block clears and
  // refills them in place.
  p.in_events = events.clap();
  p.out_events = reported.clap();
  p.audio_inputs = inputs.data();
  p.audio_inputs_count = static_cast<std::uint32_t>(inputs.size());
  p.audio_outputs = outputs.data();
  p.audio_outputs_count = static_cast<std::uint32_t>(outputs.size());

  StereoSignal out;
  out.left.resize(in.frames());
  out.right.resize(in.frames());
  const std::uint32_t total = in.frames();
  for (std::uint32_t at = 0; at < total; at += golden_block) {
    const std::uint32_t n = std::min(golden_block, total - at);
    std::copy_n(in.left.data() + at, n, planes[0].data());
    std::copy_n(in.right.data() + at, n, planes[1].data());
    if (sidechain != nullptr)
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t k = at + i;
        // A sidechain shorter than the input continues as silence.
        planes[2][i] = k < sidechain->frames() ? sidechain->left[k] : 0.0f;
        planes[3][i] = k < sidechain->frames() ? sidechain->right[k] : 0.0f;
      }
    events.clear();
    // Starts at the first multiple of the step at or after the block's start. For the block at 256
    // that is 555 / 300 * 300 = 300, sent at offset 44; the block at 1536 gets none, as 1800 lies
    // past its end at 1792.
    if (c.threshold_sweep)
      for (std::uint32_t k = (at + threshold_step - 1) / threshold_step * threshold_step; k < at + n;
           k += threshold_step) {
        // Position over the whole render, from 0 to just under 1: with 48000 frames the last event
        // is at 47700, x = 0.99375, so the maximum itself is not reached.
        const double x = static_cast<double>(k) / static_cast<double>(total);
        events.add_param_value(thresh->id, thresh->min_value + x * (thresh->max_value - thresh->min_value), k - at);
      }
    p.frames_count = n;
    p.steady_time = at;
    // Nothing reads the reported events; clearing them keeps the list from filling up over the
    // blocks.
    reported.clear();
    if (plugin.process(p) == CLAP_PROCESS_ERROR) return R::fail("the plug-in reported an error while processing");
    std::copy_n(planes[4].data(), n, out.left.data() + at);
    std::copy_n(planes[5].data(), n, out.right.data() + at);
  }
  // CLAP requires processing to stop before the plug-in is deactivated.
  plugin.stop_processing();
  plugin.deactivate();
  return R::ok(std::move(out));
}

}  // namespace fusko::golden
