#include "clap_fixture.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "util/require.hpp"

namespace fusko::test::clap {

std::uint32_t host_param_id(std::string_view string_id) noexcept {
  std::uint32_t h = 2166136261u;
  for (const char c : string_id) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h & 0x7FFFFFFFu;
}

// ---------------------------------------------------------------- module

ClapModule& ClapModule::get() {
  static ClapModule module;
  return module;
}

ClapModule::ClapModule() : path_(FUSKO_CLAP_PATH) {
  handle_ = dlopen(path_, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) std::fprintf(stderr, "dlopen(%s): %s\n", path_, dlerror());
  FUSKO_REQUIRE(handle_ != nullptr, "the built plug-in module must load");
  entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
  FUSKO_REQUIRE(entry_ != nullptr, "the module must export clap_entry");
  FUSKO_REQUIRE(entry_->init(path_), "clap_entry.init must accept the module path");
  factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
  FUSKO_REQUIRE(factory_ != nullptr, "the entry must offer the plug-in factory");
}

ClapModule::~ClapModule() {
  entry_->deinit();
  dlclose(handle_);
}

// ---------------------------------------------------------------- host

FakeHost::FakeHost() : main_thread_(std::this_thread::get_id()) {
  host_.clap_version = CLAP_VERSION_INIT;
  host_.host_data = this;
  host_.name = "fusko clap tests";
  host_.vendor = "ZELK";
  host_.url = "https://zelk.example";
  host_.version = "1";
  host_.get_extension = &FakeHost::get_extension;
  host_.request_restart = [](const clap_host_t* h) { ++self(h).restarts_; };
  host_.request_process = [](const clap_host_t* h) { ++self(h).process_requests_; };
  host_.request_callback = [](const clap_host_t*) {};

  params_.rescan = [](const clap_host_t* h, clap_param_rescan_flags flags) {
    FakeHost& s = self(h);
    const int i = s.rescans_++;
    if (i < static_cast<int>(s.rescan_flags_.size())) s.rescan_flags_[static_cast<std::size_t>(i)] = flags;
  };
  params_.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
  params_.request_flush = [](const clap_host_t* h) { ++self(h).flushes_; };
  thread_check_.is_main_thread = [](const clap_host_t* h) {
    return std::this_thread::get_id() == self(h).main_thread_;
  };
  thread_check_.is_audio_thread = [](const clap_host_t* h) {
    return std::this_thread::get_id() != self(h).main_thread_;
  };
  latency_.changed = [](const clap_host_t* h) { ++self(h).latency_changes_; };
  state_.mark_dirty = [](const clap_host_t*) {};
}

const void* FakeHost::get_extension(const clap_host_t* h, const char* id) {
  FakeHost& s = self(h);
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &s.params_;
  if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &s.thread_check_;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &s.latency_;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &s.state_;
  if (s.offered_id_ != nullptr && std::strcmp(id, s.offered_id_) == 0) return s.offered_;
  return nullptr;
}

std::uint32_t FakeHost::rescan_flags(int i) const noexcept {
  if (i < 0 || i >= std::min(rescans(), static_cast<int>(rescan_flags_.size()))) return 0;
  return rescan_flags_[static_cast<std::size_t>(i)].load();
}

void FakeHost::clear_records() noexcept {
  restarts_ = 0;
  flushes_ = 0;
  process_requests_ = 0;
  latency_changes_ = 0;
  rescans_ = 0;
  for (auto& f : rescan_flags_) f = 0;
}

// ---------------------------------------------------------------- events

InputEvents::InputEvents(std::size_t capacity) {
  events_.reserve(capacity);
  list_.ctx = this;
  list_.size = [](const clap_input_events_t* l) {
    return static_cast<std::uint32_t>(static_cast<const InputEvents*>(l->ctx)->events_.size());
  };
  list_.get = [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
    const auto& ev = static_cast<const InputEvents*>(l->ctx)->events_;
    return i < ev.size() ? &ev[i].header : nullptr;
  };
}

void InputEvents::add_param(std::uint32_t time, clap_id id, double value) noexcept {
  FUSKO_REQUIRE(events_.size() < events_.capacity(), "event list capacity must be reserved up front");
  clap_event_param_value_t e{};
  e.header.size = sizeof e;
  e.header.time = time;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = CLAP_EVENT_PARAM_VALUE;
  e.header.flags = 0;
  e.param_id = id;
  e.cookie = nullptr;
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  events_.push_back(e);
}

OutputEvents::OutputEvents() {
  list_.ctx = this;
  list_.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
    auto* self = static_cast<OutputEvents*>(l->ctx);
    if (e == nullptr || self->count_ == self->types_.size()) return false;
    self->types_[self->count_++] = e->type;
    return true;
  };
}

// ---------------------------------------------------------------- buffers

ProcessBuffers::ProcessBuffers(std::uint32_t frames) : max_frames(frames) {
  for (std::size_t c = 0; c < 2; ++c) {
    in[c].assign(frames, 0.0f);
    out[c].assign(frames, 0.0f);
    aux[c].assign(frames, 0.0f);
    in_ptrs[c] = in[c].data();
    out_ptrs[c] = out[c].data();
    aux_ptrs[c] = aux[c].data();
  }
  inputs[0] = {in_ptrs.data(), nullptr, 2, 0, 0};
  inputs[1] = {aux_ptrs.data(), nullptr, 2, 0, 0};
  outputs[0] = {out_ptrs.data(), nullptr, 2, 0, 0};
}

void ProcessBuffers::make_in_place() noexcept {
  out_ptrs = in_ptrs;
  outputs[0].data32 = out_ptrs.data();
}

clap_process_t ProcessBuffers::make(std::uint32_t frames, const clap_input_events_t* in_events,
                                    const clap_output_events_t* out_events) noexcept {
  clap_process_t p{};
  p.steady_time = steady_time;
  p.frames_count = frames;
  p.transport = nullptr;
  p.audio_inputs = inputs.data();
  p.audio_outputs = outputs.data();
  p.audio_inputs_count = input_count;
  p.audio_outputs_count = output_count;
  p.in_events = in_events;
  p.out_events = out_events;
  steady_time += frames;
  return p;
}

// ---------------------------------------------------------------- instance

PluginInstance::PluginInstance(FakeHost& host) : host_(host) {
  const ClapModule& m = ClapModule::get();
  const clap_plugin_descriptor_t* d = m.factory()->get_plugin_descriptor(m.factory(), 0);
  FUSKO_REQUIRE(d != nullptr, "the factory must describe its plug-in");
  plugin_ = m.factory()->create_plugin(m.factory(), host_.clap(), d->id);
  FUSKO_REQUIRE(plugin_ != nullptr, "the factory must create the plug-in for its own id");
  FUSKO_REQUIRE(plugin_->init(plugin_), "plug-in init must succeed");
  params_ = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
  ports_ = static_cast<const clap_plugin_audio_ports_t*>(plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
  latency_ = static_cast<const clap_plugin_latency_t*>(plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
  state_ = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
  render_ = static_cast<const clap_plugin_render_t*>(plugin_->get_extension(plugin_, CLAP_EXT_RENDER));
  FUSKO_REQUIRE(params_ != nullptr && ports_ != nullptr && latency_ != nullptr && state_ != nullptr &&
                    render_ != nullptr,
                "the plug-in must offer params, audio-ports, latency, state and render");
}

PluginInstance::~PluginInstance() {
  stop();
  deactivate();
  plugin_->destroy(plugin_);
}

bool PluginInstance::activate(double rate, std::uint32_t max_frames, std::uint32_t min_frames) {
  if (active_) return false;
  active_ = plugin_->activate(plugin_, rate, min_frames, max_frames);
  return active_;
}

bool PluginInstance::start() {
  if (!active_ || processing_) return false;
  processing_ = plugin_->start_processing(plugin_);
  return processing_;
}

void PluginInstance::stop() {
  if (!processing_) return;
  plugin_->stop_processing(plugin_);
  processing_ = false;
}

void PluginInstance::deactivate() {
  stop();
  if (!active_) return;
  plugin_->deactivate(plugin_);
  active_ = false;
}

double PluginInstance::value(std::string_view id) const {
  double v = std::nan("");
  FUSKO_REQUIRE(params_->get_value(plugin_, host_param_id(id), &v), "get_value must know every parameter");
  return v;
}

std::vector<double> PluginInstance::all_values() const {
  std::vector<double> out;
  const std::uint32_t n = params_->count(plugin_);
  for (std::uint32_t i = 0; i < n; ++i) {
    clap_param_info_t info{};
    FUSKO_REQUIRE(params_->get_info(plugin_, i, &info), "get_info must describe every index below count");
    double v = std::nan("");
    FUSKO_REQUIRE(params_->get_value(plugin_, info.id, &v), "get_value must know every parameter");
    out.push_back(v);
  }
  return out;
}

void PluginInstance::flush_set(std::string_view id, double v) const {
  InputEvents in(1);
  OutputEvents out;
  in.add_param(0, host_param_id(id), v);
  params_->flush(plugin_, in.clap(), out.clap());
}

std::optional<std::string> PluginInstance::value_to_text(std::string_view id, double v) const {
  char buf[CLAP_NAME_SIZE];
  std::memset(buf, 'X', sizeof buf);
  if (!params_->value_to_text(plugin_, host_param_id(id), v, buf, sizeof buf)) return std::nullopt;
  if (std::memchr(buf, '\0', sizeof buf) == nullptr) return std::string("<unterminated>");
  return std::string(buf);
}

std::optional<double> PluginInstance::text_to_value(std::string_view id, const char* text) const {
  double v = std::nan("");
  if (!params_->text_to_value(plugin_, host_param_id(id), text, &v)) return std::nullopt;
  return v;
}

namespace {

struct WriteStream {
  std::string bytes;
  std::size_t chunk;
  clap_ostream_t s{};
  explicit WriteStream(std::size_t c) : chunk(c) {
    s.ctx = this;
    s.write = [](const clap_ostream_t* o, const void* data, std::uint64_t size) -> std::int64_t {
      auto* self = static_cast<WriteStream*>(o->ctx);
      const std::uint64_t n = self->chunk == 0 ? size : std::min<std::uint64_t>(size, self->chunk);
      self->bytes.append(static_cast<const char*>(data), n);
      return static_cast<std::int64_t>(n);
    };
  }
};

struct ReadStream {
  const std::string& bytes;
  std::size_t pos = 0;
  std::size_t chunk;
  clap_istream_t s{};
  ReadStream(const std::string& b, std::size_t c) : bytes(b), chunk(c) {
    s.ctx = this;
    s.read = [](const clap_istream_t* i, void* data, std::uint64_t size) -> std::int64_t {
      auto* self = static_cast<ReadStream*>(i->ctx);
      std::uint64_t n = std::min<std::uint64_t>(size, self->bytes.size() - self->pos);
      if (self->chunk != 0) n = std::min<std::uint64_t>(n, self->chunk);
      std::memcpy(data, self->bytes.data() + self->pos, n);
      self->pos += n;
      return static_cast<std::int64_t>(n);  // 0 at the end of the stream
    };
  }
};

}  // namespace

std::optional<std::string> PluginInstance::save_state(std::size_t chunk) const {
  WriteStream w(chunk);
  if (!state_->save(plugin_, &w.s)) return std::nullopt;
  return w.bytes;
}

bool PluginInstance::load_state(const std::string& bytes, std::size_t chunk) const {
  ReadStream r(bytes, chunk);
  return state_->load(plugin_, &r.s);
}

// ---------------------------------------------------------------- signals

Stereo tones(double rate, std::size_t frames, float amplitude) {
  Stereo s;
  s.l.resize(frames);
  s.r.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    s.l[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 441.0 * t));
    s.r[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1234.5 * t + 0.3));
  }
  return s;
}

Stereo render(PluginInstance& inst, const Stereo& in, const std::vector<TimedParam>& events, RenderOptions options) {
  FUSKO_REQUIRE(options.block > 0, "block size must be positive");
  FUSKO_REQUIRE(std::is_sorted(events.begin(), events.end(),
                               [](const TimedParam& a, const TimedParam& b) { return a.time < b.time; }),
                "events must be in time order");
  ProcessBuffers buf(options.block);
  if (options.in_place) buf.make_in_place();
  if (options.sidechain == nullptr) buf.input_count = 1;
  InputEvents ev(events.size() + 1);
  OutputEvents out_events;
  Stereo out;
  out.l.resize(in.frames());
  out.r.resize(in.frames());
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < in.frames(); pos += options.block) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(options.block, in.frames() - pos));
    for (std::size_t c = 0; c < 2; ++c) {
      const std::vector<float>& src = c == 0 ? in.l : in.r;
      std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(pos), n, buf.in[c].begin());
      if (options.sidechain != nullptr) {
        const std::vector<float>& sc = c == 0 ? options.sidechain->l : options.sidechain->r;
        std::copy_n(sc.begin() + static_cast<std::ptrdiff_t>(pos), n, buf.aux[c].begin());
      }
    }
    ev.clear();
    while (next < events.size() && events[next].time < pos + n) {
      ev.add_param(static_cast<std::uint32_t>(events[next].time - pos), host_param_id(events[next].id),
                   events[next].value);
      ++next;
    }
    const clap_process_t p = buf.make(n, ev.clap(), out_events.clap());
    FUSKO_REQUIRE(inst.process(p) != CLAP_PROCESS_ERROR, "process must succeed while active");
    for (std::size_t c = 0; c < 2; ++c) {
      std::vector<float>& dst = c == 0 ? out.l : out.r;
      std::copy_n(buf.out_ptrs[c], n, dst.begin() + static_cast<std::ptrdiff_t>(pos));
    }
  }
  return out;
}

std::string rate_name(double rate) { return std::to_string(static_cast<long>(rate)) + " Hz"; }

}  // namespace fusko::test::clap
