#include "vst3_fixture.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "util/require.hpp"

namespace fusko::test::vst3 {

namespace {

bool same(const v3_tuid a, const v3_tuid b) { return std::memcmp(a, b, 16) == 0; }

}  // namespace

std::uint32_t param_id(std::string_view string_id) noexcept {
  std::uint32_t h = 2166136261u;
  for (const char c : string_id) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h & 0x7FFFFFFFu;
}

std::string utf8(const std::int16_t* s, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < max && s[i] != 0; ++i) {
    const auto u = static_cast<std::uint16_t>(s[i]);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

void to_utf16(std::int16_t* out, std::size_t size, std::string_view text) {
  // Well-formed UTF-8 of the basic plane, as the plug-in's texts are.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && n + 1 < size;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : 2;
    FUSKO_REQUIRE(lead < 0xF0 && i + extra < text.size(), "UTF-8 of the basic plane");
    std::uint32_t cp = extra == 0 ? lead : extra == 1 ? (lead & 0x1Fu) : (lead & 0x0Fu);
    for (std::size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    out[n++] = static_cast<std::int16_t>(cp);
    i += extra + 1;
  }
  out[n] = 0;
}

// ---------------------------------------------------------------- module

Module& Module::get() {
  static Module m;
  return m;
}

Module::Module() {
  handle_ = dlopen(FUSKO_VST3_PATH, RTLD_NOW | RTLD_LOCAL);
  FUSKO_REQUIRE(handle_ != nullptr, "the built ZELK-FUSKO.so loads");
  entry_ = reinterpret_cast<bool (*)(void*)>(dlsym(handle_, "ModuleEntry"));
  exit_ = reinterpret_cast<bool (*)()>(dlsym(handle_, "ModuleExit"));
  get_factory_ = reinterpret_cast<void* (*)()>(dlsym(handle_, "GetPluginFactory"));
  FUSKO_REQUIRE(entry_ != nullptr && exit_ != nullptr && get_factory_ != nullptr, "the module exports the VST3 entry points");
  FUSKO_REQUIRE(entry_(handle_), "ModuleEntry succeeds");
}

Module::~Module() { exit_(); }

// ---------------------------------------------------------------- run loop

struct RunLoopTable {
  static v3_result V3_API register_event_handler(void* p, v3_event_handler** h, int fd) {
    if (h == nullptr) return V3_INVALID_ARG;
    unknown(h)->ref(h);
    self_of<RunLoop>(p).fds_.emplace_back(h, fd);
    return V3_OK;
  }
  static v3_result V3_API unregister_event_handler(void* p, v3_event_handler** h) {
    auto& fds = self_of<RunLoop>(p).fds_;
    const auto it = std::find_if(fds.begin(), fds.end(), [&](const auto& e) { return e.first == h; });
    if (it == fds.end()) return V3_INVALID_ARG;
    fds.erase(it);
    unknown(h)->unref(h);
    return V3_OK;
  }
  static v3_result V3_API register_timer(void* p, v3_timer_handler** h, std::uint64_t ms) {
    if (h == nullptr) return V3_INVALID_ARG;
    unknown(h)->ref(h);
    self_of<RunLoop>(p).timers_.emplace_back(h, ms);
    return V3_OK;
  }
  static v3_result V3_API unregister_timer(void* p, v3_timer_handler** h) {
    auto& timers = self_of<RunLoop>(p).timers_;
    const auto it = std::find_if(timers.begin(), timers.end(), [&](const auto& e) { return e.first == h; });
    if (it == timers.end()) return V3_INVALID_ARG;
    timers.erase(it);
    unknown(h)->unref(h);
    return V3_OK;
  }
  static constexpr v3_run_loop_cpp table = {
      {&RunLoop::query, &RunLoop::ref, &RunLoop::unref},
      {&register_event_handler, &unregister_event_handler, &register_timer, &unregister_timer}};
};

RunLoop::RunLoop() : face_{&RunLoopTable::table, this} {}

v3_result V3_API RunLoop::query(void* p, const v3_tuid iid, void** obj) {
  if (same(iid, v3_funknown_iid) || same(iid, v3_run_loop_iid)) {
    *obj = p;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}

void RunLoop::run_once() {
  // Copies: a callback may register or unregister.
  const auto timers = timers_;
  for (const auto& [h, ms] : timers) v3_cpp_obj(h)->on_timer(h);
  const auto fds = fds_;
  for (const auto& [h, fd] : fds) v3_cpp_obj(h)->on_fd_is_set(h, fd);
}

// ---------------------------------------------------------------- host application

struct HostApplicationTable {
  static HostApplication& self(void* p) { return self_of<HostApplication>(p); }
  static v3_result V3_API query(void* p, const v3_tuid iid, void** obj) {
    HostApplication& h = self(p);
    if (same(iid, v3_funknown_iid) || same(iid, v3_host_application_iid)) {
      ++h.refs_;
      *obj = p;
      return V3_OK;
    }
    if (same(iid, v3_run_loop_iid) && h.loop_ != nullptr) {
      *obj = h.loop_->unknown();
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API ref(void* p) { return static_cast<uint32_t>(++self(p).refs_); }
  static uint32_t V3_API unref(void* p) { return static_cast<uint32_t>(--self(p).refs_); }
  static v3_result V3_API get_name(void*, v3_str_128 name) {
    to_utf16(name, 128, "fusko vst3 test host");
    return V3_OK;
  }
  static v3_result V3_API create_instance(void*, v3_tuid, v3_tuid, void** obj) {
    *obj = nullptr;
    return V3_NOT_IMPLEMENTED;
  }
  static constexpr v3_host_application_cpp table = {{&query, &ref, &unref}, {&get_name, &create_instance}};
};

HostApplication::HostApplication(RunLoop* loop) : face_{&HostApplicationTable::table, this}, loop_(loop) {}

// ---------------------------------------------------------------- component handler

struct ComponentHandlerTable {
  struct Handler1 : v3_funknown {
    v3_component_handler h;
  };
  struct Handler2 : v3_funknown {
    v3_component_handler2 h;
  };
  static ComponentHandler& self(void* p) { return self_of<ComponentHandler>(p); }
  static v3_result V3_API query(void* p, const v3_tuid iid, void** obj) {
    ComponentHandler& h = self(p);
    if (same(iid, v3_funknown_iid) || same(iid, v3_component_handler_iid)) {
      ++h.refs_;
      *obj = &h.face_;
      return V3_OK;
    }
    if (same(iid, v3_component_handler2_iid)) {
      ++h.refs_;
      *obj = &h.face2_;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API ref(void* p) { return static_cast<uint32_t>(++self(p).refs_); }
  static uint32_t V3_API unref(void* p) { return static_cast<uint32_t>(--self(p).refs_); }
  static v3_result V3_API begin_edit(void* p, v3_param_id id) {
    self(p).edits.push_back({'b', id, 0.0});
    return V3_OK;
  }
  static v3_result V3_API perform_edit(void* p, v3_param_id id, double v) {
    self(p).edits.push_back({'p', id, v});
    return V3_OK;
  }
  static v3_result V3_API end_edit(void* p, v3_param_id id) {
    self(p).edits.push_back({'e', id, 0.0});
    return V3_OK;
  }
  static v3_result V3_API restart_component(void* p, int32_t flags) {
    self(p).restarts.push_back(flags);
    return V3_OK;
  }
  static v3_result V3_API set_dirty(void* p, v3_bool) {
    ++self(p).dirty;
    return V3_OK;
  }
  static v3_result V3_API request_open_editor(void*, const char*) { return V3_NOT_IMPLEMENTED; }
  static v3_result V3_API group_edit(void*) { return V3_OK; }
  static constexpr Handler1 table1 = {{&query, &ref, &unref}, {&begin_edit, &perform_edit, &end_edit, &restart_component}};
  static constexpr Handler2 table2 = {{&query, &ref, &unref}, {&set_dirty, &request_open_editor, &group_edit, &group_edit}};
};

ComponentHandler::ComponentHandler()
    : face_{&ComponentHandlerTable::table1, this}, face2_{&ComponentHandlerTable::table2, this} {}

// ---------------------------------------------------------------- memory stream

struct MemoryStreamTable {
  struct Table : v3_funknown {
    v3_bstream s;
  };
  static MemoryStream& self(void* p) { return self_of<MemoryStream>(p); }
  static v3_result V3_API query(void* p, const v3_tuid iid, void** obj) {
    if (same(iid, v3_funknown_iid) || same(iid, v3_bstream_iid)) {
      *obj = p;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  static v3_result V3_API read(void* p, void* buffer, int32_t n, int32_t* got) {
    MemoryStream& s = self(p);
    if (n < 0) return V3_INVALID_ARG;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), s.bytes.size() - std::min(s.position, s.bytes.size()));
    if (k > 0) std::memcpy(buffer, s.bytes.data() + s.position, k);
    s.position += k;
    if (got != nullptr) *got = static_cast<int32_t>(k);
    return V3_OK;
  }
  static v3_result V3_API write(void* p, void* buffer, int32_t n, int32_t* written) {
    MemoryStream& s = self(p);
    if (n < 0) return V3_INVALID_ARG;
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    if (s.position > s.bytes.size()) s.bytes.resize(s.position);
    const std::size_t overlap = std::min<std::size_t>(static_cast<std::size_t>(n), s.bytes.size() - s.position);
    std::copy(b, b + overlap, s.bytes.begin() + static_cast<std::ptrdiff_t>(s.position));
    s.bytes.insert(s.bytes.end(), b + overlap, b + n);
    s.position += static_cast<std::size_t>(n);
    if (written != nullptr) *written = n;
    return V3_OK;
  }
  static v3_result V3_API seek(void* p, int64_t pos, int32_t mode, int64_t* result) {
    MemoryStream& s = self(p);
    const auto base = mode == V3_SEEK_SET ? 0 : mode == V3_SEEK_CUR ? static_cast<int64_t>(s.position)
                                                                     : static_cast<int64_t>(s.bytes.size());
    if (base + pos < 0) return V3_INVALID_ARG;
    s.position = static_cast<std::size_t>(base + pos);
    if (result != nullptr) *result = static_cast<int64_t>(s.position);
    return V3_OK;
  }
  static v3_result V3_API tell(void* p, int64_t* pos) {
    if (pos != nullptr) *pos = static_cast<int64_t>(self(p).position);
    return V3_OK;
  }
  static constexpr Table table = {{&query, &ref, &unref}, {&read, &write, &seek, &tell}};
};

MemoryStream::MemoryStream() : face_{&MemoryStreamTable::table, this} {}
MemoryStream::MemoryStream(std::vector<std::uint8_t> b) : bytes(std::move(b)), face_{&MemoryStreamTable::table, this} {}

// ---------------------------------------------------------------- parameter changes

struct ParamChangesTable {
  using Queue = ParamChanges::Queue;
  static v3_result V3_API query(void* p, const v3_tuid, void** obj) {
    *obj = p;
    return V3_OK;
  }
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  static v3_param_id V3_API queue_id(void* p) { return self_of<Queue>(p).id; }
  static int32_t V3_API point_count(void* p) { return self_of<Queue>(p).count; }
  static v3_result V3_API get_point(void* p, int32_t i, int32_t* offset, double* value) {
    Queue& q = self_of<Queue>(p);
    if (i < 0 || i >= q.count) return V3_INVALID_ARG;
    *offset = q.points[static_cast<std::size_t>(i)].first;
    *value = q.points[static_cast<std::size_t>(i)].second;
    return V3_OK;
  }
  static v3_result V3_API add_point(void*, int32_t, double, int32_t*) { return V3_NOT_IMPLEMENTED; }
  static int32_t V3_API count(void* p) { return self_of<ParamChanges>(p).used_; }
  static v3_param_value_queue** V3_API data(void* p, int32_t i) {
    ParamChanges& c = self_of<ParamChanges>(p);
    if (i < 0 || i >= c.used_) return nullptr;
    return reinterpret_cast<v3_param_value_queue**>(&c.queues_[static_cast<std::size_t>(i)].face);
  }
  static v3_param_value_queue** V3_API add_data(void*, v3_param_id*, int32_t*) { return nullptr; }
  static constexpr v3_param_value_queue_cpp queue_table = {{&query, &ref, &unref},
                                                           {&queue_id, &point_count, &get_point, &add_point}};
  static constexpr v3_param_changes_cpp table = {{&query, &ref, &unref}, {&count, &data, &add_data}};
};

ParamChanges::ParamChanges() : face_{&ParamChangesTable::table, this} {
  for (Queue& q : queues_) q.face = {&ParamChangesTable::queue_table, &q};
}

void ParamChanges::add(std::uint32_t id, std::int32_t offset, double normalised) noexcept {
  Queue* q = nullptr;
  for (std::int32_t i = 0; i < used_; ++i)
    if (queues_[static_cast<std::size_t>(i)].id == id) q = &queues_[static_cast<std::size_t>(i)];
  if (q == nullptr) {
    FUSKO_REQUIRE(used_ < static_cast<std::int32_t>(queues_.size()), "room for another queue");
    q = &queues_[static_cast<std::size_t>(used_++)];
    q->id = id;
    q->count = 0;
  }
  FUSKO_REQUIRE(q->count < static_cast<std::int32_t>(q->points.size()), "room for another point");
  q->points[static_cast<std::size_t>(q->count++)] = {offset, normalised};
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

std::size_t first_difference(const Stereo& a, const Stereo& b) {
  const std::size_t n = std::min(a.frames(), b.frames());
  for (std::size_t i = 0; i < n; ++i)
    if (a.l[i] != b.l[i] || a.r[i] != b.r[i]) return i;
  return a.frames() == b.frames() ? none : n;
}

// ---------------------------------------------------------------- instance

Instance::Instance(v3_funknown** context) {
  void* f = Module::get().factory();
  if (f == nullptr) return;
  void* obj = nullptr;
  if (factory_table(f)->v1.create_instance(f, fusko_class_id, v3_component_iid, &obj) == V3_OK) {
    component = static_cast<v3_component**>(obj);
    unknown(component)->query_interface(component, v3_audio_processor_iid, reinterpret_cast<void**>(&processor));
    unknown(component)->query_interface(component, v3_edit_controller_iid, reinterpret_cast<void**>(&controller));
    v3_cpp_obj_initialize(component, context);
  }
  unknown(f)->unref(f);
}

Instance::~Instance() {
  if (component == nullptr) return;
  comp()->set_active(component, 0);
  v3_cpp_obj_terminate(component);
  if (controller != nullptr) unknown(controller)->unref(controller);
  if (processor != nullptr) unknown(processor)->unref(processor);
  unknown(component)->unref(component);
}

bool Instance::activate(double rate, std::int32_t max_block, std::int32_t mode, std::int32_t sample_size) {
  v3_process_setup setup{mode, sample_size, max_block, rate};
  if (proc()->setup_processing(processor, &setup) != V3_OK) return false;
  return comp()->set_active(component, 1) == V3_OK;
}

void Instance::deactivate() {
  proc()->set_processing(processor, 0);
  comp()->set_active(component, 0);
}

bool Instance::start() { return proc()->set_processing(processor, 1) == V3_OK; }

namespace {

void set_channels(v3_audio_bus_buffers& bus, float** channels) { bus.channel_buffers_32 = channels; }
void set_channels(v3_audio_bus_buffers& bus, double** channels) { bus.channel_buffers_64 = channels; }

}  // namespace

template <class Sample, class Signal>
v3_result Instance::process_with(std::array<Sample*, 2>& in_ptr, std::array<Sample*, 2>& aux_ptr,
                                 std::array<Sample*, 2>& out_ptr, const Signal& in, Signal& out, std::size_t offset,
                                 std::int32_t frames, v3_param_changes** changes, const Signal* aux) {
  in_ptr = {const_cast<Sample*>(in.l.data()) + offset, const_cast<Sample*>(in.r.data()) + offset};
  out_ptr = {out.l.data() + offset, out.r.data() + offset};
  inputs_[0] = {};
  inputs_[0].num_channels = 2;
  set_channels(inputs_[0], in_ptr.data());
  inputs_[1] = {};
  if (aux != nullptr) {
    aux_ptr = {const_cast<Sample*>(aux->l.data()) + offset, const_cast<Sample*>(aux->r.data()) + offset};
    inputs_[1].num_channels = 2;
    set_channels(inputs_[1], aux_ptr.data());
  }
  outputs_[0] = {};
  outputs_[0].num_channels = 2;
  set_channels(outputs_[0], out_ptr.data());
  v3_process_data data{};
  data.process_mode = V3_OFFLINE;
  data.symbolic_sample_size = sizeof(Sample) == sizeof(double) ? V3_SAMPLE_64 : V3_SAMPLE_32;
  data.nframes = frames;
  data.num_input_buses = aux != nullptr ? 2 : 1;
  data.num_output_buses = 1;
  data.inputs = inputs_.data();
  data.outputs = outputs_.data();
  data.input_params = changes;
  return proc()->process(processor, &data);
}

v3_result Instance::process(const Stereo& in, Stereo& out, std::size_t offset, std::int32_t frames,
                            v3_param_changes** changes, const Stereo* aux) {
  return process_with(in_ptr_, aux_ptr_, out_ptr_, in, out, offset, frames, changes, aux);
}

v3_result Instance::process64(const Stereo64& in, Stereo64& out, std::size_t offset, std::int32_t frames,
                              const Stereo64* aux) {
  return process_with(in_ptr64_, aux_ptr64_, out_ptr64_, in, out, offset, frames, nullptr, aux);
}

Stereo Instance::render(const Stereo& in, const std::vector<Change>& changes, std::int32_t block, const Stereo* aux) {
  FUSKO_REQUIRE(block > 0, "block size must be positive");
  Stereo out{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
  std::size_t next = 0;
  for (std::size_t from = 0; from < in.frames(); from += static_cast<std::size_t>(block)) {
    const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), in.frames() - from));
    changes_.clear();
    while (next < changes.size() && changes[next].sample < from + static_cast<std::size_t>(frames)) {
      const Change& c = changes[next++];
      changes_.add(c.id, static_cast<std::int32_t>(c.sample - from), c.normalised);
    }
    EXPECT_EQ(process(in, out, from, frames, changes_.changes(), aux), V3_OK);
  }
  return out;
}

std::vector<std::uint8_t> Instance::state() {
  MemoryStream s;
  EXPECT_EQ(comp()->get_state(component, s.stream()), V3_OK);
  return s.bytes;
}

v3_result Instance::load(const std::vector<std::uint8_t>& bytes) {
  MemoryStream s(bytes);
  return comp()->set_state(component, s.stream());
}

}  // namespace fusko::test::vst3
