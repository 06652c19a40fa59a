#include "vst3/instance.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include "vst3/audio_role.hpp"
#include "vst3/faces.hpp"
#include "vst3/ids.hpp"
#include "vst3/streams.hpp"
#include "vst3/strings.hpp"
#include "vst3/view.hpp"

namespace fusko::vst3 {

namespace {

constexpr std::uint32_t service_period_ms = 25;
// How long a main-thread call waits for the audio thread to finish its
// block before leaving the work to the next service round.
constexpr int wait_for_audio_ms = 100;
// How long a save waits for values on their way to the plug-in: blocks
// many times longer than any host's.
constexpr int settle_limit_ms = 2000;
// Events per process call; more points than this keep only each queue's last.
constexpr std::size_t event_capacity = 4096;

void on_run_loop_timer(void* context, clap_id id) noexcept;
void on_run_loop_fd(void* context, int fd) noexcept;

std::string host_name_of(v3_funknown** context) {
  auto** app = query<v3_host_application>(context, v3_host_application_iid);
  if (app == nullptr) return {};
  v3_str_128 name{};
  std::string out;
  if (v3_cpp_obj(app)->get_name(app, name) == V3_OK) out = utf16_to_utf8(name, 128);
  unknown_of(app)->unref(app);
  return out;
}

}  // namespace

Instance::Instance() noexcept : run_loop_({this, &on_run_loop_timer, &on_run_loop_fd}) {
  component_face_ = {&component_table, this};
  processor_face_ = {&processor_table, this};
  controller_face_ = {&controller_table, this};
  context_face_ = {&context_requirements_table, this};
  make_event_lists();
}

Instance* Instance::create(const clap_plugin_factory_t& factory, const char* plugin_id, v3_funknown** host_context) {
  Instance* instance = nullptr;
  bool ok = false;
  try {
    instance = new Instance;
    ok = instance->start(factory, plugin_id, host_context);
  } catch (...) {
    ok = false;
  }
  if (instance == nullptr) return nullptr;
  if (!ok) {
    instance->release();
    return nullptr;
  }
  return instance;
}

bool Instance::start(const clap_plugin_factory_t& factory, const char* plugin_id, v3_funknown** host_context) {
  host_name_ = host_name_of(host_context);
  if (host_name_.empty()) host_name_ = "VST3 host";
  make_host();
  plugin_ = factory.create_plugin(&factory, &host_, plugin_id);
  if (plugin_ == nullptr) return false;
  if (!plugin_->init(plugin_)) {
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
    return false;
  }
  auto ext = [&](const char* id) { return plugin_->get_extension(plugin_, id); };
  params_ext_ = static_cast<const clap_plugin_params_t*>(ext(CLAP_EXT_PARAMS));
  state_ = static_cast<const clap_plugin_state_t*>(ext(CLAP_EXT_STATE));
  latency_ = static_cast<const clap_plugin_latency_t*>(ext(CLAP_EXT_LATENCY));
  tail_ = static_cast<const clap_plugin_tail_t*>(ext(CLAP_EXT_TAIL));
  ports_ = static_cast<const clap_plugin_audio_ports_t*>(ext(CLAP_EXT_AUDIO_PORTS));
  gui_ = static_cast<const clap_plugin_gui_t*>(ext(CLAP_EXT_GUI));
  timer_ = static_cast<const clap_plugin_timer_support_t*>(ext(CLAP_EXT_TIMER_SUPPORT));
  fd_ = static_cast<const clap_plugin_posix_fd_support_t*>(ext(CLAP_EXT_POSIX_FD_SUPPORT));
  render_ = static_cast<const clap_plugin_render_t*>(ext(CLAP_EXT_RENDER));

  params_.read(plugin_, params_ext_);
  pending_ = std::make_unique<Pending[]>(params_.size());

  for (const bool input : {true, false}) {
    auto& buses = input ? inputs_ : outputs_;
    const std::uint32_t n = ports_ != nullptr ? ports_->count(plugin_, input) : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      clap_audio_port_info_t info{};
      if (!ports_->get(plugin_, i, input, &info)) continue;
      BusInfo bus{info.name, info.channel_count, i == 0 && (info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0};
      if (bus.name.empty()) bus.name = bus.main ? (input ? "Input" : "Output") : (input ? "Aux In" : "Aux Out");
      buses.push_back(bus);
    }
    // Main buses start active, auxiliary ones when the host turns them on.
    auto& active = input ? input_active_ : output_active_;
    active.clear();
    for (const BusInfo& b : buses) active.push_back(b.main);
  }
  if (host_context != nullptr) run_loop_.set_context_loop(host_context);
  return true;
}

Instance::~Instance() {
  if (plugin_ != nullptr) {
    if (clap_active_.load()) deactivate_clap();
    plugin_->destroy(plugin_);
  }
  run_loop_.clear();
}

std::uint32_t Instance::release() noexcept {
  const std::uint32_t r = --refs_;
  if (r == 0) delete this;
  return r;
}

v3_result Instance::query_interface(const v3_tuid iid, void** obj) noexcept {
  if (obj == nullptr) return V3_INVALID_ARG;
  void* face = nullptr;
  if (same_id(iid, v3_funknown_iid) || same_id(iid, v3_plugin_base_iid) || same_id(iid, v3_component_iid))
    face = &component_face_;
  else if (same_id(iid, v3_audio_processor_iid))
    face = &processor_face_;
  else if (same_id(iid, v3_edit_controller_iid))
    face = &controller_face_;
  else if (same_id(iid, v3_process_context_requirements_iid))
    face = &context_face_;
  *obj = face;
  if (face == nullptr) return V3_NO_INTERFACE;
  add_ref();
  return V3_OK;
}

void Instance::ensure_service_timer() noexcept {
  if (service_timer_ == CLAP_INVALID_ID && run_loop_.available())
    if (!run_loop_.add_timer(service_period_ms, &service_timer_)) service_timer_ = CLAP_INVALID_ID;
}

v3_result Instance::initialize(v3_funknown** context) noexcept {
  context_.reset(context);
  if (context != nullptr) run_loop_.set_context_loop(context);
  ensure_service_timer();
  return V3_OK;
}

v3_result Instance::terminate() noexcept {
  if (vst3_active_) set_active(false);
  handler2_.reset();
  handler_.reset();
  if (service_timer_ != CLAP_INVALID_ID) run_loop_.remove_timer(service_timer_);
  service_timer_ = CLAP_INVALID_ID;
  run_loop_.set_context_loop(nullptr);
  context_.reset();
  return V3_OK;
}

bool Instance::bus_active(bool input, std::size_t index) const noexcept {
  const auto& active = input ? input_active_ : output_active_;
  return index < active.size() && active[index];
}

v3_result Instance::activate_bus(bool input, std::int32_t index, bool state) noexcept {
  auto& active = input ? input_active_ : output_active_;
  if (index < 0 || static_cast<std::size_t>(index) >= active.size()) return V3_INVALID_ARG;
  active[static_cast<std::size_t>(index)] = state;
  return V3_OK;
}

bool Instance::activate_clap() noexcept {
  const double rate = setup_.sample_rate > 0 ? setup_.sample_rate : 44100.0;
  const auto max_frames = static_cast<std::uint32_t>(setup_.max_block_size > 0 ? setup_.max_block_size : 1024);
  if (!plugin_->activate(plugin_, rate, 1, max_frames)) return false;
  clap_active_.store(true, std::memory_order_release);
  return true;
}

void Instance::deactivate_clap() noexcept {
  if (clap_processing_.load()) {
    AudioRole role;
    plugin_->stop_processing(plugin_);
    clap_processing_.store(false);
  }
  clap_active_.store(false, std::memory_order_release);
  plugin_->deactivate(plugin_);
}

bool Instance::try_enter_plugin() noexcept {
  bool expected = false;
  return plugin_busy_.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

bool Instance::enter_plugin_from_main() noexcept {
  main_waiting_.store(true);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_for_audio_ms);
  bool entered = try_enter_plugin();
  while (!entered && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    entered = try_enter_plugin();
  }
  main_waiting_.store(false);
  return entered;
}

void Instance::leave_plugin() noexcept {
  plugin_releases_.fetch_add(1, std::memory_order_release);
  plugin_busy_.store(false, std::memory_order_release);
}

v3_result Instance::set_active(bool state) noexcept {
  if (state == vst3_active_) return V3_OK;
  if (state) {
    try {
      // Everything the audio thread uses, sized before it starts.
      events_.assign(event_capacity, clap_event_param_value_t{});
      order_.assign(event_capacity, 0);
      in_channels_.assign(inputs_.size(), {});
      out_channels_.assign(outputs_.size(), {});
      in_wide_channels_.assign(inputs_.size(), {});
      out_wide_channels_.assign(outputs_.size(), {});
      in_buffers_.assign(inputs_.size(), clap_audio_buffer_t{});
      out_buffers_.assign(outputs_.size(), clap_audio_buffer_t{});
    } catch (...) {
      return V3_NOMEM;
    }
    if (render_ != nullptr)
      render_->set(plugin_, setup_.process_mode == V3_OFFLINE ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
    if (!activate_clap()) return V3_FALSE;
    vst3_active_ = true;
    restart_requested_.store(false);
    reported_latency_ = latency_ != nullptr ? latency_->get(plugin_) : 0;
  } else {
    vst3_active_ = false;
    if (clap_active_.load()) deactivate_clap();
    host_processing_.store(false);
  }
  service();
  return V3_OK;
}

bool Instance::any_pending() const noexcept {
  for (std::size_t i = 0; i < params_.size(); ++i)
    if (pending_[i].set.load(std::memory_order_acquire)) return true;
  return false;
}

bool Instance::settle_pending_values() noexcept {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(settle_limit_ms);
  auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); };
  // While the host processes, its next block takes them without a gap.
  if (host_processing_.load() && clap_active_.load()) {
    const auto gap = clock::now() + std::chrono::milliseconds(wait_for_audio_ms);
    while (any_pending() && clock::now() < gap) pause();
  }
  for (;;) {
    if (any_pending()) {
      apply_pending_values_now(true);
    } else {
      // Taken, by a block or by a flush on another of the host's threads,
      // but maybe not yet in: the taker holds the plug-in until they are.
      // (The count is read before the flag: if the flag is still up, the
      // next release is the taker's own or a later holder's.)
      const std::uint32_t releases = plugin_releases_.load(std::memory_order_acquire);
      if (!plugin_busy_.load(std::memory_order_acquire)) return true;
      while (plugin_releases_.load(std::memory_order_acquire) == releases && clock::now() < deadline) pause();
      if (plugin_releases_.load(std::memory_order_acquire) != releases) return true;
    }
    if (clock::now() >= deadline) return false;
  }
}

v3_result Instance::save_state(v3_bstream** stream) noexcept {
  if (stream == nullptr || state_ == nullptr) return V3_INVALID_ARG;
  // A value the host has just set belongs in the state it asks for next;
  // a state without it would be a wrong one.
  if (!settle_pending_values()) return V3_FALSE;
  if (!in_service_.exchange(true, std::memory_order_acquire)) {
    deliver_edits();
    in_service_.store(false, std::memory_order_release);
  }
  StreamOut out(stream);
  return state_->save(plugin_, out.clap()) ? V3_OK : V3_FALSE;
}

v3_result Instance::load_state(v3_bstream** stream) noexcept {
  if (stream == nullptr || state_ == nullptr) return V3_INVALID_ARG;
  StreamIn in(stream);
  const bool ok = state_->load(plugin_, in.clap());
  // The loaded values replace whatever the host set but had not yet delivered.
  if (ok)
    for (std::size_t i = 0; i < params_.size(); ++i) pending_[i].set.store(false);
  service();
  return ok ? V3_OK : V3_FALSE;
}

void Instance::view_gone(View* view) noexcept {
  if (view_ == view) view_ = nullptr;
}

void Instance::on_timer(clap_id id) noexcept {
  if (id != service_timer_ && timer_ != nullptr) timer_->on_timer(plugin_, id);
  service();
}

void Instance::on_fd(int fd) noexcept {
  if (fd_ != nullptr) fd_->on_fd(plugin_, fd, CLAP_POSIX_FD_READ);
  service();
}

namespace {

void on_run_loop_timer(void* context, clap_id id) noexcept { static_cast<Instance*>(context)->on_timer(id); }
void on_run_loop_fd(void* context, int fd) noexcept { static_cast<Instance*>(context)->on_fd(fd); }

}  // namespace

void Instance::deliver_edits() noexcept {
  edits_.drain([&](const Edit& e) {
    v3_component_handler** h = handler_.get();
    const auto index = params_.index_of(e.param_id);
    if (h == nullptr || !index) return;
    v3_component_handler* table = v3_cpp_obj(h);
    switch (e.kind) {
      case Edit::Kind::begin: table->begin_edit(h, e.param_id); break;
      case Edit::Kind::value: table->perform_edit(h, e.param_id, ParamTable::to_normalised(params_.at(*index), e.plain)); break;
      case Edit::Kind::end: table->end_edit(h, e.param_id); break;
    }
  });
}

void Instance::apply_pending_values_now(bool force) noexcept {
  // A flush stands in for the block that would have carried them.
  if (params_ext_ == nullptr || (host_processing_.load() && !force)) return;
  if (!(force ? enter_plugin_from_main() : try_enter_plugin())) return;
  flush_requested_.store(false);
  std::vector<clap_event_param_value_t> events;
  try {
    events.reserve(params_.size());  // no value is taken that cannot be sent
  } catch (...) {
    leave_plugin();
    return;
  }
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (!pending_[i].set.exchange(false)) continue;
    clap_event_param_value_t e{};
    e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = params_.at(i).info.id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = ParamTable::to_plain(params_.at(i), pending_[i].normalised.load());
    events.push_back(e);
  }
  struct List {
    std::vector<clap_event_param_value_t>* events;
  } list{&events};
  const clap_input_events_t in{&list,
                               [](const clap_input_events_t* l) {
                                 return static_cast<std::uint32_t>(static_cast<const List*>(l->ctx)->events->size());
                               },
                               [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
                                 return &(*static_cast<const List*>(l->ctx)->events)[i].header;
                               }};
  {
    // While active the plug-in expects flush from its audio thread.
    std::optional<AudioRole> role;
    if (clap_active_.load()) role.emplace();
    params_ext_->flush(plugin_, &in, &out_events_);
  }
  leave_plugin();
}

void Instance::restart_if_due() noexcept {
  if (!restart_requested_.load()) return;
  if (!clap_active_.load() || !vst3_active_) {
    restart_requested_.store(false);
    return;
  }
  if (!enter_plugin_from_main()) return;  // the audio thread is slow; the next round tries again
  restart_requested_.store(false);
  deactivate_clap();
  // If the plug-in refuses to come back, process keeps the outputs silent.
  const bool ok = activate_clap();
  leave_plugin();
  if (ok) latency_changed_.store(true);
}

void Instance::service() noexcept {
  if (plugin_ == nullptr || in_service_.exchange(true, std::memory_order_acquire)) return;
  if (flush_requested_.load()) apply_pending_values_now();
  deliver_edits();
  if (callback_requested_.exchange(false)) plugin_->on_main_thread(plugin_);
  restart_if_due();
  v3_component_handler** h = handler_.get();
  std::int32_t restart_flags = 0;
  const std::uint32_t rescan = rescan_flags_.exchange(0);
  if ((rescan & (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT)) != 0) restart_flags |= V3_RESTART_PARAM_VALUES_CHANGED;
  if ((rescan & CLAP_PARAM_RESCAN_INFO) != 0) restart_flags |= V3_RESTART_PARAM_TITLES_CHANGED;
  if (latency_changed_.exchange(false) && latency_ != nullptr && clap_active_.load()) {
    const std::uint32_t now = latency_->get(plugin_);
    if (now != reported_latency_) {
      reported_latency_ = now;
      restart_flags |= V3_RESTART_LATENCY_CHANGED;
    }
  }
  if (restart_flags != 0 && h != nullptr) v3_cpp_obj(h)->restart_component(h, restart_flags);
  if (dirty_.exchange(false) && handler2_) v3_cpp_obj(handler2_.get())->set_dirty(handler2_.get(), 1);
  in_service_.store(false, std::memory_order_release);
}

}  // namespace fusko::vst3
