// fusko-render: renders an audio file through the FUSKO CLAP module, loaded
// and driven as a DAW would, offline.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap_host/event_lists.hpp"
#include "clap_host/host.hpp"
#include "clap_host/instance.hpp"
#include "clap_host/module.hpp"
#include "clap_host/param_directory.hpp"
#include "fusko_render/audio_file.hpp"
#include "fusko_render/input_guard.hpp"
#include "fusko_render/interrupt.hpp"
#include "fusko_render/options.hpp"
#include "fusko_render/param_settings.hpp"
#include "fusko_render/preset_options.hpp"
#include "fusko_render/render.hpp"
#include "fusko_render/report.hpp"
#include "processor/product.hpp"

namespace {

using namespace fusko;

constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_interrupted = 130;

int fail(const std::string& why, int code = exit_failed) {
  std::fprintf(stderr, "fusko-render: error: %s\n", why.c_str());
  return code;
}

int interrupted_exit() {
  std::fprintf(stderr, "fusko-render: interrupted; no output written\n");
  return exit_interrupted;
}

// A recording cut off before its header's end renders what is there; say so.
// libsndfile counts only the frames the file holds.
void warn_if_cut_short(const render::AudioReader* reader) {
  if (reader == nullptr || !reader->promised_frames() || *reader->promised_frames() <= reader->frames()) return;
  std::fprintf(stderr,
               "fusko-render: warning: %s is cut short: its header promises %lld frames, %lld were there to read; "
               "rendered what is there\n",
               reader->path().c_str(), static_cast<long long>(*reader->promised_frames()),
               static_cast<long long>(reader->frames()));
}

int run(const render::Options& o) {
  std::unique_ptr<render::AudioReader> in, side;
  std::unique_ptr<render::AudioWriter> out;  // its temporary file goes on every early return
  if (!o.list) {
    if (auto why = render::overwritten_input(o)) return fail(*why, exit_usage);
    auto r = render::AudioReader::open(o.in);
    if (!r) return fail(r.error());
    in = std::move(*r);
    if (!o.sidechain.empty()) {
      auto s = render::AudioReader::open(o.sidechain);
      if (!s) return fail(s.error());
      side = std::move(*s);
      if (side->sample_rate() != in->sample_rate())
        return fail("the sidechain " + o.sidechain + " runs at " + std::to_string(side->sample_rate()) + " Hz, the input at " +
                    std::to_string(in->sample_rate()) + " Hz; they must match");
    }
    auto f = render::choose_output_format(o.out, o.format, o.bits, in->format());
    if (!f) return fail(f.error(), exit_usage);
    auto w = render::AudioWriter::create(o.out, *f, in->sample_rate());
    if (!w) return fail(w.error());
    out = std::move(*w);
  }

  // Declared in this order so that they go in reverse: instance, host, module.
  auto module = clap_host::ClapModule::open(o.plugin);
  if (!module) return fail(module.error());
  clap_host::Host host({"fusko-render", product::vendor, product::url, product::version});
  auto made = clap_host::Instance::create(*module, host, "");
  if (!made) return fail(made.error());
  clap_host::Instance& plugin = **made;

  const auto params = clap_host::ParamDirectory::read(plugin);
  if (o.list) {
    render::print_param_list(params, stdout);
    return 0;
  }
  // Offline: no background worker, every change applied in place.
  plugin.set_render_mode(CLAP_RENDER_OFFLINE);

  std::string preset_name;
  if (!o.save_preset.empty()) {
    auto name = render::preset_name_for_file(o.save_preset);
    if (!name) return fail(name.error(), exit_usage);
    preset_name = *name;
  }
  auto settings_changes = render::resolve_settings(params, o.settings);
  if (!settings_changes) return fail(settings_changes.error(), exit_usage);
  std::vector<render::ParamChange> changes;
  if (!o.preset.empty()) {
    auto from_preset = render::preset_changes(plugin, params, o.preset);
    if (!from_preset) return fail(from_preset.error());
    changes = std::move(*from_preset);
  }
  render::merge_changes(changes, *settings_changes);
  if (!changes.empty()) {
    clap_host::InputEvents events(changes.size());
    for (const auto& c : changes) events.add_param_value(c.id, c.value, 0);
    clap_host::OutputEvents reported(64);
    if (!plugin.flush_params(events, reported)) return fail("the plug-in does not take parameter values");
  }

  // The values the render runs with, read back from the plug-in itself.
  std::optional<editor::Preset> rendered_with;
  if (!o.save_preset.empty()) {
    auto current = render::current_preset(plugin, params, preset_name);
    if (!current) return fail(current.error());
    rendered_with = std::move(*current);
  }

  const int rate = in->sample_rate();
  if (!plugin.activate(rate, 1, o.block))
    return fail(std::string(plugin.descriptor().name) + " refuses to run at " + std::to_string(rate) + " Hz (" + o.in + ")");
  const std::uint32_t latency = plugin.latency();
  if (!o.quiet) std::printf("%s\n", render::latency_line(latency, rate, o.compensate_latency).c_str());
  std::fflush(stdout);
  if (!plugin.start_processing()) return fail("the plug-in would not start processing");
  if (render::interrupted()) return interrupted_exit();

  render::RenderSettings settings;
  settings.block = o.block;
  settings.compensation = o.compensate_latency ? latency : 0;
  settings.progress = !o.quiet && ::isatty(STDERR_FILENO) == 1;
  const render::RenderResult result = render::render(plugin, *in, side.get(), *out, settings);
  plugin.stop_processing();
  plugin.deactivate();

  switch (result.outcome) {
    case render::RenderOutcome::interrupted:
      out->discard();
      return interrupted_exit();
    case render::RenderOutcome::failed:
      out->discard();
      return fail(result.error);
    case render::RenderOutcome::done:
      break;
  }
  warn_if_cut_short(in.get());
  warn_if_cut_short(side.get());
  if (!out->commit()) return fail(out->error());
  if (rendered_with)
    if (auto written = render::write_preset(o.save_preset, *rendered_with); !written) return fail(written.error());
  if (!o.quiet) {
    std::printf("%s\n", render::report_line(result.figures).c_str());
    if (const std::string gr = render::gain_reduction_line(result.figures); !gr.empty()) std::printf("%s\n", gr.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  render::install_interrupt_handlers();
  const std::string default_plugin = FUSKO_DEFAULT_PLUGIN;
  auto options = render::parse_options(argc, argv, default_plugin);
  if (!options) return fail(options.error(), exit_usage);
  if (options->help) {
    std::fputs(render::usage_text(default_plugin).c_str(), stdout);
    return 0;
  }
  return run(*options);
}
