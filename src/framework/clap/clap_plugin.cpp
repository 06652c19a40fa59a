#include "framework/clap/clap_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/clap/clap_gui.hpp"
#include "framework/flush_to_zero.hpp"

namespace fusko::framework::clap {

namespace {

constexpr std::uint32_t max_channels = 8;

// -120 dBFS, the level the tail is measured to.
constexpr double quiet_level = 1e-6;

bool is_wide(const clap_audio_buffer_t& b) noexcept { return b.data32 == nullptr && b.data64 != nullptr; }

bool any_wide(const clap_process_t* p) noexcept {
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(p->audio_inputs_count, 2); ++i)
    if (is_wide(p->audio_inputs[i])) return true;
  return p->audio_outputs_count > 0 && is_wide(p->audio_outputs[0]);
}

template <class Sample>
bool channels_quiet(Sample* const* data, std::uint32_t channels, std::uint32_t frames) noexcept {
  if (data == nullptr) return true;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const Sample* x = data[c];
    if (x == nullptr) continue;
    for (std::uint32_t i = 0; i < frames; ++i)
      if (!(std::fabs(static_cast<double>(x[i])) <= quiet_level)) return false;
  }
  return true;
}

bool buffers_quiet(const clap_audio_buffer_t* buffers, std::uint32_t count, std::uint32_t frames) noexcept {
  for (std::uint32_t b = 0; b < count; ++b) {
    const clap_audio_buffer_t& buf = buffers[b];
    if (!channels_quiet(buf.data32, buf.channel_count, frames) || !channels_quiet(buf.data64, buf.channel_count, frames))
      return false;
  }
  return true;
}

}  // namespace

ClapPlugin::ClapPlugin(const clap_plugin_descriptor_t* desc, const clap_host_t* host, const PluginInfo& info,
                       std::unique_ptr<Plugin> plugin, EditorFactory editor_factory)
    : host_(host), info_(info), plugin_(std::move(plugin)) {
  if (editor_factory != nullptr) gui_ = std::make_unique<ClapGui>(*this, editor_factory);
  clap_.desc = desc;
  clap_.plugin_data = this;
  clap_.init = [](const clap_plugin_t* p) { return from(p)->init(); };
  clap_.destroy = [](const clap_plugin_t* p) { delete from(p); };
  clap_.activate = [](const clap_plugin_t* p, double rate, std::uint32_t lo, std::uint32_t hi) {
    return from(p)->activate(rate, lo, hi);
  };
  clap_.deactivate = [](const clap_plugin_t* p) { from(p)->deactivate(); };
  clap_.start_processing = [](const clap_plugin_t* p) {
    from(p)->processing_.store(true);
    return true;
  };
  clap_.stop_processing = [](const clap_plugin_t* p) { from(p)->processing_.store(false); };
  clap_.reset = [](const clap_plugin_t* p) {
    ClapPlugin* self = from(p);
    self->quiet_frames_ = 0;
    if (self->active_) self->plugin_->reset();
  };
  clap_.process = [](const clap_plugin_t* p, const clap_process_t* proc) { return from(p)->process(proc); };
  clap_.get_extension = [](const clap_plugin_t* p, const char* id) { return from(p)->extension(id); };
  clap_.on_main_thread = [](const clap_plugin_t* p) {
    if (ClapGui* g = from(p)->gui()) g->on_main_thread();
  };
  plugin_->attach_host(this);
}

ClapPlugin::~ClapPlugin() {
  gui_.reset();
  if (active_) deactivate();
}

bool ClapPlugin::init() noexcept {
  if (host_ != nullptr && host_->get_extension != nullptr) {
    host_params_ = static_cast<const clap_host_params_t*>(host_->get_extension(host_, CLAP_EXT_PARAMS));
    host_thread_check_ =
        static_cast<const clap_host_thread_check_t*>(host_->get_extension(host_, CLAP_EXT_THREAD_CHECK));
    host_latency_ = static_cast<const clap_host_latency_t*>(host_->get_extension(host_, CLAP_EXT_LATENCY));
  }
  return true;
}

bool ClapPlugin::is_main_thread() const noexcept {
  if (host_thread_check_ == nullptr || host_thread_check_->is_main_thread == nullptr) return true;
  return host_thread_check_->is_main_thread(host_);
}

bool ClapPlugin::activate(double rate, std::uint32_t /*min_frames*/, std::uint32_t max_frames) noexcept {
  if (active_ || !is_main_thread()) return false;
  BufferConfig config;
  config.sample_rate = rate;
  config.max_frames = max_frames;
  config.mode = offline_ ? ProcessMode::offline : ProcessMode::realtime;
  try {
    silence_.assign(std::max<std::uint32_t>(max_frames, 1), 0.0f);
    if (!plugin_->initialise(config)) return false;
  } catch (...) {
    return false;  // out of memory: refuse activation rather than take the host down
  }
  quiet_frames_ = 0;
  active_ = true;
  return true;
}

void ClapPlugin::deactivate() noexcept {
  if (!active_) return;
  plugin_->deinitialise();
  active_ = false;
}

void ClapPlugin::apply_event(const clap_event_header_t* e) noexcept {
  if (e->space_id != CLAP_CORE_EVENT_SPACE_ID || e->type != CLAP_EVENT_PARAM_VALUE) return;
  const auto* ev = reinterpret_cast<const clap_event_param_value_t*>(e);
  if (Param* param = plugin_->params().find_numeric(ev->param_id)) param->set_value(ev->value);
}

void ClapPlugin::apply_events(const clap_input_events_t* in) noexcept {
  if (in == nullptr) return;
  const std::uint32_t n = in->size(in);
  for (std::uint32_t i = 0; i < n; ++i)
    if (const clap_event_header_t* e = in->get(in, i)) apply_event(e);
}

void ClapPlugin::write_gestures(const clap_output_events_t* out) noexcept {
  gestures_.drain([&](const GestureEvent& g) {
    if (out == nullptr) return;
    if (g.kind == GestureEvent::Kind::value) {
      clap_event_param_value_t ev{};
      ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      ev.param_id = g.param_id;
      ev.note_id = -1;
      ev.port_index = -1;
      ev.channel = -1;
      ev.key = -1;
      ev.value = g.value;
      out->try_push(out, &ev.header);
    } else {
      clap_event_param_gesture_t ev{};
      const auto type = g.kind == GestureEvent::Kind::begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                            : CLAP_EVENT_PARAM_GESTURE_END;
      ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, static_cast<std::uint16_t>(type), 0};
      ev.param_id = g.param_id;
      out->try_push(out, &ev.header);
    }
  });
}

void ClapPlugin::run_slice(const clap_process_t* p, std::uint32_t from, std::uint32_t to) noexcept {
  const bool wide = any_wide(p);
  if (wide && to - from > wide_chunk) {
    // The chain runs sample by sample: chunks give the very same output.
    for (std::uint32_t pos = from; pos < to; pos += wide_chunk) run_slice(p, pos, std::min(to, pos + wide_chunk));
    return;
  }
  std::array<const float*, max_channels> in{};
  std::array<float*, max_channels> out{};
  std::array<const float*, max_channels> aux{};
  AudioBlock b;
  b.frames = to - from;
  // A 64-bit channel is read into (or written from) a row of floats.
  std::size_t rows = 0;
  auto next_row = [&]() noexcept { return wide_rows_.data() + wide_chunk * rows++; };
  auto narrow = [&](const clap_audio_buffer_t& buf, std::uint32_t c) noexcept -> const float* {
    if (buf.data32 != nullptr) return buf.data32[c] != nullptr ? buf.data32[c] + from : nullptr;
    if (buf.data64 == nullptr || buf.data64[c] == nullptr) return nullptr;
    float* row = next_row();
    for (std::uint32_t i = 0; i < b.frames; ++i) row[i] = static_cast<float>(buf.data64[c][from + i]);
    return row;
  };

  std::uint32_t out_channels = 0;
  const clap_audio_buffer_t* main_out = p->audio_outputs_count > 0 ? &p->audio_outputs[0] : nullptr;
  if (main_out != nullptr && (main_out->data32 != nullptr || main_out->data64 != nullptr)) {
    out_channels = std::min(main_out->channel_count, max_channels);
    for (std::uint32_t c = 0; c < out_channels; ++c) {
      if (main_out->data32 != nullptr)
        out[c] = main_out->data32[c] != nullptr ? main_out->data32[c] + from : nullptr;
      else
        out[c] = main_out->data64[c] != nullptr ? next_row() : nullptr;
    }
  }
  const clap_audio_buffer_t* main_in = p->audio_inputs_count > 0 ? &p->audio_inputs[0] : nullptr;
  const bool has_in = main_in != nullptr && (main_in->data32 != nullptr || main_in->data64 != nullptr);
  for (std::uint32_t c = 0; c < out_channels; ++c) {
    const float* src = has_in && c < main_in->channel_count ? narrow(*main_in, c) : nullptr;
    in[c] = src != nullptr ? src : silence_.data() + from;
  }
  if (p->audio_inputs_count > 1 && (p->audio_inputs[1].data32 != nullptr || p->audio_inputs[1].data64 != nullptr)) {
    b.aux_channels = std::min(p->audio_inputs[1].channel_count, max_channels);
    for (std::uint32_t c = 0; c < b.aux_channels; ++c) aux[c] = narrow(p->audio_inputs[1], c);
    b.aux = aux.data();
  }
  b.in = in.data();
  b.out = out.data();
  b.channels = out_channels;
  plugin_->process(b);
  if (wide && main_out->data32 == nullptr)
    for (std::uint32_t c = 0; c < out_channels; ++c)
      if (out[c] != nullptr)
        for (std::uint32_t i = 0; i < b.frames; ++i) main_out->data64[c][from + i] = out[c][i];
}

clap_process_status ClapPlugin::sleep_status(std::uint32_t frames, bool quiet) noexcept {
  if (!quiet) {
    quiet_frames_ = 0;
    return CLAP_PROCESS_CONTINUE;
  }
  quiet_frames_ += frames;
  const std::uint32_t tail = plugin_->tail();
  return tail != Plugin::infinite_tail && quiet_frames_ > tail ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE;
}

clap_process_status ClapPlugin::process(const clap_process_t* p) noexcept {
  if (!active_ || p == nullptr) return CLAP_PROCESS_ERROR;
  ScopedFlushToZero ftz;
  // Hosts promise at most max_frames per call; more is not processed.
  const std::uint32_t frames = std::min<std::uint32_t>(p->frames_count, static_cast<std::uint32_t>(silence_.size()));
  const clap_input_events_t* in = p->in_events;
  const std::uint32_t n = in != nullptr ? in->size(in) : 0;
  // Read before processing: an in-place host's inputs are the outputs.
  const bool input_quiet = p->audio_inputs == nullptr || buffers_quiet(p->audio_inputs, p->audio_inputs_count, frames);

  // Split the block at event times so that every value lands on its sample.
  std::uint32_t pos = 0;
  std::uint32_t next_event = 0;
  while (pos < frames) {
    while (next_event < n) {
      const clap_event_header_t* e = in->get(in, next_event);
      if (e != nullptr && e->time > pos) break;
      if (e != nullptr) apply_event(e);
      ++next_event;
    }
    std::uint32_t end = frames;
    if (next_event < n) {
      const clap_event_header_t* e = in->get(in, next_event);
      if (e != nullptr) end = std::min(frames, std::max(e->time, pos + 1));
    }
    run_slice(p, pos, end);
    pos = end;
  }
  for (; next_event < n; ++next_event)
    if (const clap_event_header_t* e = in->get(in, next_event)) apply_event(e);
  write_gestures(p->out_events);
  // A parameter change may set the chain ringing again: the count starts over.
  const bool output_quiet =
      p->audio_outputs == nullptr || buffers_quiet(p->audio_outputs, p->audio_outputs_count, frames);
  return sleep_status(frames, n == 0 && input_quiet && output_quiet);
}

void ClapPlugin::flush_gestures(const clap_output_events_t* out) noexcept {
  // Only the editor's thread may touch the backlog: the main thread, told by
  // the host's thread check, or assumed when the plug-in is inactive.
  const bool main = host_thread_check_ != nullptr && host_thread_check_->is_main_thread != nullptr
                        ? host_thread_check_->is_main_thread(host_)
                        : !active_;
  if (main && !processing_.load()) retry_gestures();
  write_gestures(out);
}

void ClapPlugin::retry_gestures() noexcept {
  std::size_t sent = 0;
  while (sent < gesture_backlog_.size() && gestures_.push(gesture_backlog_[sent])) ++sent;
  gesture_backlog_.erase(gesture_backlog_.begin(), gesture_backlog_.begin() + static_cast<std::ptrdiff_t>(sent));
}

void ClapPlugin::queue_gesture(const GestureEvent& e) noexcept {
  retry_gestures();
  if (gesture_backlog_.empty() && gestures_.push(e)) return;
  try {
    gesture_backlog_.push_back(e);
  } catch (...) {
    // Out of memory on the editor's thread: this one event is lost.
  }
}

void ClapPlugin::begin_gesture(std::uint32_t param_id) noexcept {
  queue_gesture({GestureEvent::Kind::begin, param_id, 0.0});
}

void ClapPlugin::perform_edit(std::uint32_t param_id, double plain) noexcept {
  Param* param = plugin_->params().find_numeric(param_id);
  if (param == nullptr) return;
  param->set_value(plain);
  queue_gesture({GestureEvent::Kind::value, param_id, static_cast<double>(param->value())});
  if (!processing_.load() && host_params_ != nullptr && host_params_->request_flush != nullptr)
    host_params_->request_flush(host_);
}

void ClapPlugin::end_gesture(std::uint32_t param_id) noexcept {
  queue_gesture({GestureEvent::Kind::end, param_id, 0.0});
  if (!processing_.load() && host_params_ != nullptr && host_params_->request_flush != nullptr)
    host_params_->request_flush(host_);
}

bool ClapPlugin::set_render_offline(bool offline) noexcept {
  if (offline == offline_) return true;
  offline_ = offline;
  // The worker hand-over is chosen at activation.
  if (active_) request_restart();
  return true;
}

void ClapPlugin::request_restart() {
  if (host_ != nullptr && host_->request_restart != nullptr) host_->request_restart(host_);
}

void ClapPlugin::rescan_param_values() {
  if (host_params_ != nullptr && host_params_->rescan != nullptr) host_params_->rescan(host_, CLAP_PARAM_RESCAN_VALUES);
}

}  // namespace fusko::framework::clap
