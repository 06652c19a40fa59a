#include "fusko_measure/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "clap_host/event_lists.hpp"
#include "framework/clap/clap_meter_ext.h"
#include "processor/product.hpp"

namespace fusko::measure {

namespace {

using clap_host::Result;

constexpr std::uint32_t block = 512;

const clap_host::HostIdentity identity{"fusko-measure", product::vendor, product::url, product::version};

Result<std::vector<clap_host::ParsedValue>> parse_settings(const clap_host::ParamDirectory& params,
                                                           const Settings& settings,
                                                           std::vector<clap_id>& ids) {
  using R = Result<std::vector<clap_host::ParsedValue>>;
  std::vector<clap_host::ParsedValue> values;
  for (const std::string& s : settings) {
    const auto eq = s.find('=');
    if (eq == std::string::npos) return R::fail("setting " + s + " is not id=value");
    const clap_host::ParamEntry* p = params.find(std::string_view(s).substr(0, eq));
    if (p == nullptr) return R::fail("the plug-in has no parameter " + s.substr(0, eq));
    const clap_host::ParsedValue v = params.parse(*p, std::string_view(s).substr(eq + 1));
    if (v.outcome != clap_host::ValueOutcome::ok) return R::fail("the plug-in does not take " + s);
    values.push_back(v);
    ids.push_back(p->id);
  }
  return R::ok(std::move(values));
}

}  // namespace

float Played::deepest_meter_db(std::size_t from, std::size_t to) const {
  float deepest = 0.0f;
  for (std::size_t i = 0; i < meter_db.size(); ++i)
    if (meter_frame[i] >= from && meter_frame[i] < to) deepest = std::min(deepest, meter_db[i]);
  return deepest;
}

Result<std::unique_ptr<Session>> Session::open(const clap_host::ClapModule& module, const Settings& settings) {
  using R = Result<std::unique_ptr<Session>>;
  std::unique_ptr<Session> s(new Session);
  s->host_ = std::make_unique<clap_host::Host>(identity);
  auto made = clap_host::Instance::create(module, *s->host_, "");
  if (!made) return R::fail(made.error());
  s->instance_ = std::move(*made);
  clap_host::Instance& plugin = *s->instance_;
  if (!plugin.set_render_mode(CLAP_RENDER_OFFLINE)) return R::fail("the plug-in has no offline render mode");

  const auto params = clap_host::ParamDirectory::read(plugin);
  std::vector<clap_id> ids;
  auto values = parse_settings(params, settings, ids);
  if (!values) return R::fail(values.error());
  clap_host::InputEvents events(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) events.add_param_value(ids[i], (*values)[i].value, 0);
  clap_host::OutputEvents reported(64);
  if (!ids.empty() && !plugin.flush_params(events, reported)) return R::fail("the plug-in does not take parameter values");

  if (!plugin.activate(measure_rate, 1, block)) return R::fail("the plug-in refuses to run at 48 kHz");
  if (!plugin.start_processing()) return R::fail("the plug-in would not start processing");
  s->latency_ = plugin.latency();
  return R::ok(std::move(s));
}

Session::~Session() { instance_.reset(); }

Result<Played> Session::play(const std::vector<float>& left, const std::vector<float>& right,
                             const std::vector<float>& sidechain) {
  using R = Result<Played>;
  clap_host::Instance& plugin = *instance_;
  const auto in_ports = plugin.ports(true);
  const auto out_ports = plugin.ports(false);

  // Planes: main in L R, sidechain L R, main out L R; an unused output gets
  // the scratch planes.
  std::array<std::vector<float>, 7> planes;
  for (auto& p : planes) p.assign(block, 0.0f);
  std::array<float*, 2> main_in{planes[0].data(), planes[1].data()};
  std::array<float*, 2> side_in{planes[2].data(), planes[3].data()};
  std::array<float*, 2> main_out{planes[4].data(), planes[5].data()};
  std::array<float*, 2> scratch{planes[6].data(), planes[6].data()};
  std::vector<clap_audio_buffer_t> inputs(in_ports.size()), outputs(out_ports.size());
  int main_port = -1, side_port = -1, out_port = -1;
  for (std::size_t i = 0; i < in_ports.size(); ++i) {
    if (in_ports[i].main && main_port < 0) main_port = static_cast<int>(i);
    else if (!in_ports[i].main && in_ports[i].name == product::sidechain_port_name) side_port = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < out_ports.size(); ++i) {
    if (out_ports[i].main && out_port < 0) out_port = static_cast<int>(i);
    outputs[i].channel_count = std::min<std::uint32_t>(out_ports[i].channel_count, 2);
    outputs[i].data32 = scratch.data();
  }
  if (main_port < 0 || out_port < 0) return R::fail("the plug-in has no main input and output");
  if (!sidechain.empty() && side_port < 0) return R::fail("the plug-in has no sidechain input");
  inputs[static_cast<std::size_t>(main_port)] = {main_in.data(), nullptr, 2, 0, 0};
  if (!sidechain.empty()) inputs[static_cast<std::size_t>(side_port)] = {side_in.data(), nullptr, 2, 0, 0};
  outputs[static_cast<std::size_t>(out_port)] = {main_out.data(), nullptr, 2, 0, 0};

  const clap_plugin_t& raw = plugin.plugin();
  const auto* meters = raw.get_extension != nullptr
                           ? static_cast<const fusko_plugin_meters_t*>(raw.get_extension(&raw, FUSKO_EXT_METERS))
                           : nullptr;

  clap_host::InputEvents no_events(0);
  clap_host::OutputEvents reported(256);
  clap_process_t p{};
  p.in_events = no_events.clap();
  p.out_events = reported.clap();
  p.audio_inputs = inputs.data();
  p.audio_inputs_count = static_cast<std::uint32_t>(inputs.size());
  p.audio_outputs = outputs.data();
  p.audio_outputs_count = static_cast<std::uint32_t>(outputs.size());

  // Played for latency frames longer, with silence, so that the output can
  // be read back aligned with the input.
  const std::vector<float>& main_right = right.empty() ? left : right;
  Played r;
  r.left.assign(left.size(), 0.0f);
  r.right.assign(left.size(), 0.0f);
  const std::size_t total = left.size() + latency_;
  for (std::size_t at = 0; at < total; at += block) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, total - at));
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t k = at + i;
      planes[0][i] = k < left.size() ? left[k] : 0.0f;
      planes[1][i] = k < main_right.size() ? main_right[k] : 0.0f;
      planes[2][i] = planes[3][i] = k < sidechain.size() ? sidechain[k] : 0.0f;
    }
    p.frames_count = n;
    p.steady_time = static_cast<std::int64_t>(at);
    reported.clear();
    if (plugin.process(p) == CLAP_PROCESS_ERROR) return R::fail("the plug-in reported an error while processing");
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t k = at + i;
      if (k < latency_ || k - latency_ >= r.left.size()) continue;
      r.left[k - latency_] = planes[4][i];
      r.right[k - latency_] = planes[5][i];
    }
    float gain_reduction = 0.0f, lamp = 0.0f;
    if (meters != nullptr && meters->get != nullptr && meters->get(&raw, &gain_reduction, &lamp)) {
      r.meter_db.push_back(gain_reduction);
      r.meter_frame.push_back(at);
    }
  }
  return R::ok(std::move(r));
}

Result<Choices> read_choices(const clap_host::ClapModule& module, const std::string& id,
                             const std::vector<std::string>& typed) {
  using R = Result<Choices>;
  clap_host::Host host(identity);
  auto made = clap_host::Instance::create(module, host, "");
  if (!made) return R::fail(made.error());
  const auto params = clap_host::ParamDirectory::read(**made);
  const clap_host::ParamEntry* p = params.find(id);
  if (p == nullptr || !p->stepped) return R::fail("the plug-in has no choice parameter " + id);
  Choices c{params.step_texts(*p), {}, static_cast<int>(std::lround(p->default_value - p->min_value))};
  for (const std::string& t : typed) {
    const clap_host::ParsedValue v = params.parse(*p, t);
    if (v.outcome != clap_host::ValueOutcome::ok) return R::fail("the plug-in has no " + p->name + " " + t);
    c.picked.push_back(static_cast<int>(std::lround(v.value - p->min_value)));
  }
  if (typed.empty())
    for (std::size_t i = 0; i < c.names.size(); ++i) c.picked.push_back(static_cast<int>(i));
  return R::ok(std::move(c));
}

}  // namespace fusko::measure
