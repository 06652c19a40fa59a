// The audio processor face: bus arrangements, set-up, the processing state
// and process itself. A VST3 block becomes CLAP process calls: parameter
// points become value events at their sample offsets, blocks longer than
// the set-up's maximum are cut, edits the plug-in reports go to the main
// thread. Nothing here allocates, waits or logs.
#include <algorithm>
#include <cstring>

#include "vst3/audio_role.hpp"
#include "vst3/faces.hpp"
#include "vst3/instance.hpp"

namespace fusko::vst3 {

namespace {

v3_speaker_arrangement arrangement_for(std::uint32_t channels) {
  if (channels == 1) return V3_SPEAKER_M;
  if (channels == 2) return V3_SPEAKER_L | V3_SPEAKER_R;
  // Other widths: that many speakers, the first ones of the list.
  return channels >= 64 ? ~v3_speaker_arrangement{0} : (v3_speaker_arrangement{1} << channels) - 1;
}

Instance& self(void* p) { return owner_of<Instance>(p); }

v3_result V3_API query_interface(void* p, const v3_tuid iid, void** obj) { return self(p).query_interface(iid, obj); }
uint32_t V3_API ref(void* p) { return self(p).add_ref(); }
uint32_t V3_API unref(void* p) { return self(p).release(); }

v3_result V3_API set_bus_arrangements(void* p, v3_speaker_arrangement* in, int32_t n_in, v3_speaker_arrangement* out,
                                      int32_t n_out) {
  return self(p).set_bus_arrangements(in, n_in, out, n_out);
}
v3_result V3_API get_bus_arrangement(void* p, int32_t direction, int32_t index, v3_speaker_arrangement* arr) {
  return self(p).bus_arrangement(direction == V3_INPUT, index, arr);
}
// 64-bit buffers reach the plug-in as CLAP's data64, converted there.
v3_result V3_API can_process_sample_size(void*, int32_t size) {
  return size == V3_SAMPLE_32 || size == V3_SAMPLE_64 ? V3_OK : V3_FALSE;
}
uint32_t V3_API get_latency_samples(void* p) { return self(p).latency(); }
// Written as ifs: a conditional between v3_result and the enum constant is a
// warning in the MinGW build.
v3_result V3_API setup_processing(void* p, v3_process_setup* setup) {
  if (setup == nullptr) return V3_INVALID_ARG;
  return self(p).setup_processing(*setup);
}
v3_result V3_API set_processing(void* p, v3_bool state) { return self(p).set_processing(state != 0); }
v3_result V3_API process(void* p, v3_process_data* data) {
  if (data == nullptr) return V3_INVALID_ARG;
  return self(p).process(*data);
}
uint32_t V3_API get_tail_samples(void* p) { return self(p).tail(); }

// Transport and tempo mean nothing to the plug-in.
uint32_t V3_API get_process_context_requirements(void*) { return 0; }

}  // namespace

const v3_audio_processor_cpp processor_table = {
    {&query_interface, &ref, &unref},
    {&set_bus_arrangements, &get_bus_arrangement, &can_process_sample_size, &get_latency_samples, &setup_processing,
     &set_processing, &process, &get_tail_samples},
};

const v3_process_context_requirements_cpp context_requirements_table = {
    {&query_interface, &ref, &unref},
    {&get_process_context_requirements},
};

void Instance::make_event_lists() noexcept {
  in_events_.ctx = this;
  in_events_.size = [](const clap_input_events_t* l) { return static_cast<const Instance*>(l->ctx)->chunk_count_; };
  in_events_.get = [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
    const auto* self = static_cast<const Instance*>(l->ctx);
    if (i >= self->chunk_count_) return nullptr;
    return &self->events_[self->order_[self->chunk_first_ + i]].header;
  };
  out_events_.ctx = this;
  out_events_.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
    auto* self = static_cast<Instance*>(l->ctx);
    if (e == nullptr || e->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
    if (e->type == CLAP_EVENT_PARAM_VALUE) {
      const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
      return self->edits_.push({Edit::Kind::value, v->param_id, v->value});
    }
    if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) {
      const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(e);
      const auto kind = e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? Edit::Kind::begin : Edit::Kind::end;
      return self->edits_.push({kind, g->param_id, 0.0});
    }
    return false;
  };
}

v3_result Instance::set_bus_arrangements(const v3_speaker_arrangement* in, std::int32_t n_in,
                                         const v3_speaker_arrangement* out, std::int32_t n_out) noexcept {
  // One layout only: every bus at its own width.
  if (n_in < 0 || n_out < 0 || static_cast<std::size_t>(n_in) != inputs_.size() ||
      static_cast<std::size_t>(n_out) != outputs_.size())
    return V3_FALSE;
  if ((n_in > 0 && in == nullptr) || (n_out > 0 && out == nullptr)) return V3_INVALID_ARG;
  for (std::size_t i = 0; i < inputs_.size(); ++i)
    if (in[i] != arrangement_for(inputs_[i].channels)) return V3_FALSE;
  for (std::size_t i = 0; i < outputs_.size(); ++i)
    if (out[i] != arrangement_for(outputs_[i].channels)) return V3_FALSE;
  return V3_OK;
}

v3_result Instance::bus_arrangement(bool input, std::int32_t index, v3_speaker_arrangement* arrangement) noexcept {
  const auto& buses = input ? inputs_ : outputs_;
  if (arrangement == nullptr || index < 0 || static_cast<std::size_t>(index) >= buses.size()) return V3_INVALID_ARG;
  *arrangement = arrangement_for(buses[static_cast<std::size_t>(index)].channels);
  return V3_OK;
}

v3_result Instance::setup_processing(const v3_process_setup& setup) noexcept {
  if (vst3_active_) return V3_FALSE;  // only between activations
  if ((setup.symbolic_sample_size != V3_SAMPLE_32 && setup.symbolic_sample_size != V3_SAMPLE_64) ||
      setup.max_block_size <= 0 || !(setup.sample_rate > 0))
    return V3_FALSE;
  setup_ = setup;
  return V3_OK;
}

v3_result Instance::set_processing(bool state) noexcept {
  host_processing_.store(state);
  if (!state && clap_processing_.load()) {
    // The host has stopped calling process; the plug-in hears of it now.
    if (enter_plugin_from_main()) {
      AudioRole role;
      plugin_->stop_processing(plugin_);
      clap_processing_.store(false);
      leave_plugin();
    }
  }
  service();
  return V3_OK;
}

std::uint32_t Instance::tail() noexcept {
  // CLAP's INT32_MAX and above is an infinite tail, VST3's is all ones.
  constexpr std::uint32_t infinite = 0xFFFFFFFFu;
  if (tail_ == nullptr) return infinite;
  const std::uint32_t t = tail_->get(plugin_);
  return t >= static_cast<std::uint32_t>(INT32_MAX) ? infinite : t;
}

std::uint32_t Instance::latency() noexcept {
  if (latency_ != nullptr && clap_active_.load() && !in_audio_role()) reported_latency_ = latency_->get(plugin_);
  return reported_latency_;
}

namespace {

// The bus's channels as the block's sample size has them (null when absent).
template <class Sample>
Sample* const* channels_of(const v3_audio_bus_buffers& bus) noexcept;
template <>
float* const* channels_of<float>(const v3_audio_bus_buffers& bus) noexcept {
  return bus.channel_buffers_32;
}
template <>
double* const* channels_of<double>(const v3_audio_bus_buffers& bus) noexcept {
  return bus.channel_buffers_64;
}

template <class Sample>
void zero_outputs(v3_process_data& data) noexcept {
  for (std::int32_t b = 0; b < data.num_output_buses; ++b) {
    Sample* const* ch = channels_of<Sample>(data.outputs[b]);
    if (ch == nullptr) continue;
    for (std::int32_t c = 0; c < data.outputs[b].num_channels; ++c)
      if (ch[c] != nullptr) std::memset(ch[c], 0, sizeof(Sample) * static_cast<std::size_t>(data.nframes));
  }
}

// A bit per output channel whose block is all zeros, as hosts read it to
// skip what follows.
template <class Sample>
void flag_silent_outputs(v3_process_data& data) noexcept {
  for (std::int32_t b = 0; b < data.num_output_buses; ++b) {
    v3_audio_bus_buffers& bus = data.outputs[b];
    Sample* const* ch = channels_of<Sample>(bus);
    std::uint64_t flags = 0;
    for (std::int32_t c = 0; ch != nullptr && c < std::min(bus.num_channels, 64); ++c) {
      if (ch[c] == nullptr) continue;
      bool zero = true;
      for (std::int32_t i = 0; zero && i < data.nframes; ++i) zero = ch[c][i] == Sample{0};
      if (zero) flags |= std::uint64_t{1} << c;
    }
    bus.channel_silence_bitset = flags;
  }
}

bool wide(const v3_process_data& data) noexcept { return data.symbolic_sample_size == V3_SAMPLE_64; }

}  // namespace

void Instance::silence(v3_process_data& data) noexcept {
  if (data.outputs == nullptr || data.nframes <= 0) return;
  if (wide(data))
    zero_outputs<double>(data);
  else
    zero_outputs<float>(data);
  for (std::int32_t b = 0; b < data.num_output_buses; ++b) {
    v3_audio_bus_buffers& bus = data.outputs[b];
    bus.channel_silence_bitset = bus.num_channels >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bus.num_channels) - 1;
  }
}

std::uint32_t Instance::collect_events(v3_process_data& data) noexcept {
  std::uint32_t n = 0;
  const std::uint32_t capacity = static_cast<std::uint32_t>(events_.size());
  const std::int32_t last_frame = std::max(data.nframes - 1, 0);
  auto add = [&](std::uint32_t id, std::int32_t offset, double plain) {
    clap_event_param_value_t& e = events_[n];
    e.header = {sizeof e, static_cast<std::uint32_t>(std::clamp(offset, 0, last_frame)), CLAP_CORE_EVENT_SPACE_ID,
                CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.cookie = nullptr;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = plain;
    order_[n] = n;
    ++n;
  };
  // Values set through the controller first: the block's own points follow them.
  for (std::size_t i = 0; i < params_.size() && n < capacity; ++i)
    if (pending_[i].set.exchange(false))
      add(params_.at(i).info.id, 0, ParamTable::to_plain(params_.at(i), pending_[i].normalised.load()));

  v3_param_changes** changes = data.input_params;
  if (changes != nullptr) {
    v3_param_changes* table = v3_cpp_obj(changes);
    const std::int32_t queues = table->get_param_count(changes);
    for (std::int32_t q = 0; q < queues; ++q) {
      v3_param_value_queue** queue = table->get_param_data(changes, q);
      if (queue == nullptr) continue;
      v3_param_value_queue* qt = v3_cpp_obj(queue);
      const v3_param_id id = qt->get_param_id(queue);
      const auto index = params_.index_of(id);
      if (!index) continue;
      const std::int32_t points = qt->get_point_count(queue);
      // Room is kept for the last point of this and every later queue.
      const std::uint32_t reserve = static_cast<std::uint32_t>(queues - q);
      for (std::int32_t k = 0; k < points; ++k) {
        const bool last = k == points - 1;
        if (n >= capacity || (!last && n + reserve >= capacity)) continue;
        std::int32_t offset = 0;
        double value = 0.0;
        if (qt->get_point(queue, k, &offset, &value) != V3_OK) continue;
        add(id, offset, ParamTable::to_plain(params_.at(*index), value));
      }
    }
  }
  // Sorted by time; equal times keep their order (controller values, then queue order).
  std::sort(order_.begin(), order_.begin() + n, [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ta = events_[a].header.time, tb = events_[b].header.time;
    return ta < tb || (ta == tb && a < b);
  });
  return n;
}

void Instance::run_chunk(v3_process_data& data, std::uint32_t from, std::uint32_t frames, std::uint32_t first_event,
                         std::uint32_t end_event) noexcept {
  for (std::uint32_t i = first_event; i < end_event; ++i) events_[order_[i]].header.time -= from;
  chunk_first_ = first_event;
  chunk_count_ = end_event - first_event;

  for (std::size_t b = 0; b < inputs_.size(); ++b) {
    clap_audio_buffer_t& buf = in_buffers_[b];
    buf = clap_audio_buffer_t{};
    if (data.inputs == nullptr || static_cast<std::int32_t>(b) >= data.num_input_buses || !bus_active(true, b)) continue;
    attach(data.inputs[b], from, wide(data), in_channels_[b], in_wide_channels_[b], buf);
  }
  for (std::size_t b = 0; b < outputs_.size(); ++b) {
    clap_audio_buffer_t& buf = out_buffers_[b];
    buf = clap_audio_buffer_t{};
    if (data.outputs == nullptr || static_cast<std::int32_t>(b) >= data.num_output_buses) continue;
    attach(data.outputs[b], from, wide(data), out_channels_[b], out_wide_channels_[b], buf);
  }

  clap_process_t proc{};
  proc.steady_time = steady_time_;
  proc.frames_count = frames;
  proc.transport = nullptr;
  proc.audio_inputs = in_buffers_.data();
  proc.audio_inputs_count = static_cast<std::uint32_t>(in_buffers_.size());
  proc.audio_outputs = out_buffers_.data();
  proc.audio_outputs_count = static_cast<std::uint32_t>(out_buffers_.size());
  proc.in_events = &in_events_;
  proc.out_events = &out_events_;
  plugin_->process(plugin_, &proc);
  steady_time_ += frames;
}

void Instance::attach(const v3_audio_bus_buffers& bus, std::uint32_t from, bool wide_samples,
                      std::array<float*, max_bus_channels>& narrow, std::array<double*, max_bus_channels>& wide_rows,
                      clap_audio_buffer_t& buf) noexcept {
  if (bus.num_channels <= 0) return;
  const auto channels = std::min<std::size_t>(static_cast<std::size_t>(bus.num_channels), max_bus_channels);
  if (wide_samples) {
    double* const* ch = channels_of<double>(bus);
    if (ch == nullptr) return;
    for (std::size_t c = 0; c < channels; ++c) wide_rows[c] = ch[c] != nullptr ? ch[c] + from : nullptr;
    buf.data64 = wide_rows.data();
  } else {
    float* const* ch = channels_of<float>(bus);
    if (ch == nullptr) return;
    for (std::size_t c = 0; c < channels; ++c) narrow[c] = ch[c] != nullptr ? ch[c] + from : nullptr;
    buf.data32 = narrow.data();
  }
  buf.channel_count = static_cast<std::uint32_t>(channels);
}

v3_result Instance::process(v3_process_data& data) noexcept {
  AudioRole role;
  if (data.symbolic_sample_size != V3_SAMPLE_32 && data.symbolic_sample_size != V3_SAMPLE_64) return V3_FALSE;
  // Busy: the main thread is re-activating the plug-in; this block stays silent.
  if (main_waiting_.load(std::memory_order_acquire) || !try_enter_plugin()) {
    silence(data);
    return V3_OK;
  }
  if (!clap_active_.load(std::memory_order_acquire)) {
    leave_plugin();
    silence(data);
    return V3_OK;
  }
  if (!clap_processing_.load(std::memory_order_relaxed)) {
    plugin_->start_processing(plugin_);
    clap_processing_.store(true, std::memory_order_relaxed);
  }
  const std::uint32_t n = collect_events(data);
  if (data.nframes <= 0) {
    // A block of no samples carries only parameter changes.
    chunk_first_ = 0;
    chunk_count_ = n;
    if (params_ext_ != nullptr) params_ext_->flush(plugin_, &in_events_, &out_events_);
    leave_plugin();
    return V3_OK;
  }
  const auto total = static_cast<std::uint32_t>(data.nframes);
  const auto max_frames = static_cast<std::uint32_t>(setup_.max_block_size > 0 ? setup_.max_block_size : 1024);
  std::uint32_t from = 0;
  std::uint32_t event = 0;
  while (from < total) {
    const std::uint32_t frames = std::min(max_frames, total - from);
    std::uint32_t end = event;
    while (end < n && events_[order_[end]].header.time < from + frames) ++end;
    run_chunk(data, from, frames, event, end);
    event = end;
    from += frames;
  }
  leave_plugin();
  if (data.outputs != nullptr) {
    if (wide(data))
      flag_silent_outputs<double>(data);
    else
      flag_silent_outputs<float>(data);
  }
  return V3_OK;
}

}  // namespace fusko::vst3
