#include "clap_host/instance.hpp"

#include <cstring>

namespace fusko::clap_host {

Result<std::unique_ptr<Instance>> Instance::create(const ClapModule& module, Host& host, std::string_view plugin_id) {
  using R = Result<std::unique_ptr<Instance>>;
  std::string id(plugin_id);
  if (id.empty()) {
    const clap_plugin_descriptor_t* d = module.descriptor(0);
    if (d == nullptr || d->id == nullptr) return R::fail(module.path() + " offers no plug-in");
    id = d->id;
  }
  const clap_plugin_t* p = module.factory().create_plugin(&module.factory(), host.clap(), id.c_str());
  if (p == nullptr) return R::fail(module.path() + " could not create plug-in " + id);
  if (p->desc == nullptr || p->init == nullptr || p->destroy == nullptr || p->activate == nullptr ||
      p->deactivate == nullptr || p->start_processing == nullptr || p->stop_processing == nullptr ||
      p->process == nullptr) {
    if (p->destroy != nullptr) p->destroy(p);
    return R::fail("plug-in " + id + " lacks a required function");
  }
  if (!p->init(p)) {
    p->destroy(p);
    return R::fail("plug-in " + id + " refused to initialise");
  }
  std::unique_ptr<Instance> self(new Instance(host, p));
  self->params_ = self->extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  self->audio_ports_ = self->extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  self->latency_ = self->extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  self->render_ = self->extension<clap_plugin_render_t>(CLAP_EXT_RENDER);
  self->state_ = self->extension<clap_plugin_state_t>(CLAP_EXT_STATE);
  return R::ok(std::move(self));
}

Instance::~Instance() {
  stop_processing();
  deactivate();
  plugin_->destroy(plugin_);
}

std::vector<AudioPort> Instance::ports(bool input) const {
  std::vector<AudioPort> out;
  if (audio_ports_ == nullptr || audio_ports_->count == nullptr || audio_ports_->get == nullptr) return out;
  const std::uint32_t n = audio_ports_->count(plugin_, input);
  for (std::uint32_t i = 0; i < n; ++i) {
    clap_audio_port_info_t info{};
    if (!audio_ports_->get(plugin_, i, input, &info)) continue;
    info.name[sizeof info.name - 1] = '\0';
    out.push_back({i, info.id, info.name, info.channel_count, (info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0});
  }
  return out;
}

bool Instance::set_render_mode(clap_plugin_render_mode mode) noexcept {
  if (render_ == nullptr || render_->set == nullptr) return false;
  return render_->set(plugin_, mode);
}

bool Instance::flush_params(const InputEvents& in, OutputEvents& out) noexcept {
  if (params_ == nullptr || params_->flush == nullptr || active_) return false;
  params_->flush(plugin_, in.clap(), out.clap());
  return true;
}

std::optional<std::string> Instance::save_state() const {
  if (state_ == nullptr || state_->save == nullptr) return std::nullopt;
  std::string bytes;
  clap_ostream_t stream{};
  stream.ctx = &bytes;
  stream.write = [](const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t {
    try {
      static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(data), size);
    } catch (...) {
      return -1;  // never let an exception cross back into the plug-in
    }
    return static_cast<std::int64_t>(size);
  };
  if (!state_->save(plugin_, &stream)) return std::nullopt;
  return bytes;
}

bool Instance::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) noexcept {
  if (active_) return false;
  active_ = plugin_->activate(plugin_, sample_rate, min_frames, max_frames);
  return active_;
}

bool Instance::start_processing() noexcept {
  if (!active_ || processing_) return false;
  Host::AudioThreadScope audio(host_);
  processing_ = plugin_->start_processing(plugin_);
  return processing_;
}

clap_process_status Instance::process(const clap_process_t& p) noexcept {
  if (!processing_) return CLAP_PROCESS_ERROR;
  Host::AudioThreadScope audio(host_);
  return plugin_->process(plugin_, &p);
}

void Instance::stop_processing() noexcept {
  if (!processing_) return;
  Host::AudioThreadScope audio(host_);
  plugin_->stop_processing(plugin_);
  processing_ = false;
}

void Instance::deactivate() noexcept {
  if (!active_) return;
  plugin_->deactivate(plugin_);
  active_ = false;
}

std::uint32_t Instance::latency() const noexcept {
  if (latency_ == nullptr || latency_->get == nullptr) return 0;
  return latency_->get(plugin_);
}

}  // namespace fusko::clap_host
