#pragma once
// One plug-in instance as a VST3 host sees it: a single object that is the
// component, the audio processor and its own edit controller (hosts find the
// controller on the component), with the CLAP plug-in behind it and the CLAP
// host that plug-in talks to. The faces (component.cpp, processor.cpp,
// controller.cpp) translate the VST3 calls; this class keeps the life cycle.
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>
#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/host.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/clap/clap_posix_fd_support.h"
#include "framework/clap/clap_render.h"
#include "framework/clap/clap_tail.h"
#include "vst3/com.hpp"
#include "vst3/edit_queue.hpp"
#include "vst3/param_table.hpp"
#include "vst3/run_loop.hpp"

namespace fusko::vst3 {

class View;

struct BusInfo {
  std::string name;
  std::uint32_t channels;
  bool main;
};

class Instance {
public:
  // The instance with one reference, its CLAP plug-in created and initialised; null on failure.
  static Instance* create(const clap_plugin_factory_t& factory, const char* plugin_id, v3_funknown** host_context);

  // COM identity, shared by every face.
  v3_result query_interface(const v3_tuid iid, void** obj) noexcept;
  std::uint32_t add_ref() noexcept { return ++refs_; }
  std::uint32_t release() noexcept;

  // IPluginBase
  v3_result initialize(v3_funknown** context) noexcept;
  v3_result terminate() noexcept;

  // Component
  const std::vector<BusInfo>& buses(bool input) const noexcept { return input ? inputs_ : outputs_; }
  bool bus_active(bool input, std::size_t index) const noexcept;
  v3_result activate_bus(bool input, std::int32_t index, bool state) noexcept;
  v3_result set_active(bool state) noexcept;
  v3_result save_state(v3_bstream** stream) noexcept;
  v3_result load_state(v3_bstream** stream) noexcept;

  // Audio processor (processor.cpp)
  v3_result set_bus_arrangements(const v3_speaker_arrangement* in, std::int32_t n_in,
                                 const v3_speaker_arrangement* out, std::int32_t n_out) noexcept;
  v3_result bus_arrangement(bool input, std::int32_t index, v3_speaker_arrangement* arrangement) noexcept;
  v3_result setup_processing(const v3_process_setup& setup) noexcept;
  v3_result set_processing(bool state) noexcept;
  v3_result process(v3_process_data& data) noexcept;
  std::uint32_t latency() noexcept;
  std::uint32_t tail() noexcept;

  // Edit controller (controller.cpp)
  const ParamTable& params() const noexcept { return params_; }
  double normalised_value(std::uint32_t id) noexcept;
  v3_result set_normalised_value(std::uint32_t id, double normalised) noexcept;
  bool value_text(std::uint32_t id, double normalised, std::string& text) noexcept;
  bool text_value(std::uint32_t id, const std::string& text, double& normalised) noexcept;
  void set_component_handler(v3_component_handler** handler) noexcept;
  v3_plugin_view** create_view(const char* name) noexcept;

  // For the view.
  const clap_plugin_t* plugin() const noexcept { return plugin_; }
  const clap_plugin_gui_t* gui() const noexcept { return gui_; }
  RunLoopGlue& run_loop() noexcept { return run_loop_; }
  void view_attached(View* view) noexcept { view_ = view; }
  void view_gone(View* view) noexcept;

  // Main-thread work the plug-in asked for: edits to the host, restarts,
  // callbacks, rescans. Runs on the service timer and after main-thread calls.
  void service() noexcept;
  void ensure_service_timer() noexcept;
  // From the run loop.
  void on_timer(clap_id id) noexcept;
  void on_fd(int fd) noexcept;

private:
  Instance() noexcept;
  ~Instance();
  bool start(const clap_plugin_factory_t& factory, const char* plugin_id, v3_funknown** host_context);

  // CLAP host side (clap_host.cpp)
  void make_host() noexcept;
  static Instance& of(const clap_host_t* h) noexcept { return *static_cast<Instance*>(h->host_data); }
  static const void* host_extension(const clap_host_t* h, const char* id) noexcept;

  // Main-thread helpers
  void deliver_edits() noexcept;
  // Values the host set go to the plug-in through a flush; unless forced,
  // only while the host is not processing (process carries them otherwise).
  void apply_pending_values_now(bool force = false) noexcept;
  // Before a save: what the host set is in the plug-in. False when it could
  // not be delivered in time.
  bool settle_pending_values() noexcept;
  bool any_pending() const noexcept;
  void restart_if_due() noexcept;
  bool activate_clap() noexcept;
  void deactivate_clap() noexcept;
  bool try_enter_plugin() noexcept;
  bool enter_plugin_from_main() noexcept;  // waits a block or so at most
  void leave_plugin() noexcept;

  // Audio-thread helpers (processor.cpp)
  static constexpr std::size_t max_bus_channels = 8;
  void make_event_lists() noexcept;
  std::uint32_t collect_events(v3_process_data& data) noexcept;
  void run_chunk(v3_process_data& data, std::uint32_t from, std::uint32_t frames, std::uint32_t first_event,
                 std::uint32_t end_event) noexcept;
  static void silence(v3_process_data& data) noexcept;
  // Describes a bus's channels from `from` on to the plug-in, as 32- or 64-bit samples.
  static void attach(const v3_audio_bus_buffers& bus, std::uint32_t from, bool wide_samples,
                     std::array<float*, max_bus_channels>& narrow, std::array<double*, max_bus_channels>& wide_rows,
                     clap_audio_buffer_t& buf) noexcept;

  Face<Instance> component_face_{};
  Face<Instance> processor_face_{};
  Face<Instance> controller_face_{};
  Face<Instance> context_face_{};
  std::atomic<std::uint32_t> refs_{1};

  // The plug-in and its extensions.
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ext_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  const clap_plugin_latency_t* latency_ = nullptr;
  const clap_plugin_tail_t* tail_ = nullptr;
  const clap_plugin_audio_ports_t* ports_ = nullptr;
  const clap_plugin_gui_t* gui_ = nullptr;
  const clap_plugin_timer_support_t* timer_ = nullptr;
  const clap_plugin_posix_fd_support_t* fd_ = nullptr;
  const clap_plugin_render_t* render_ = nullptr;

  // The CLAP host it talks to.
  clap_host_t host_{};
  std::string host_name_;
  HostRef<v3_funknown> context_;
  HostRef<v3_component_handler> handler_;
  HostRef<v3_component_handler2> handler2_;
  RunLoopGlue run_loop_;
  clap_id service_timer_ = CLAP_INVALID_ID;
  View* view_ = nullptr;
  // Hosts call in from more than one thread; one of them serves at a time.
  std::atomic<bool> in_service_{false};

  // Description.
  ParamTable params_;
  std::vector<BusInfo> inputs_, outputs_;
  std::vector<bool> input_active_, output_active_;

  // Processing set-up and state (main thread unless said).
  v3_process_setup setup_{V3_REALTIME, V3_SAMPLE_32, 1024, 44100.0};
  bool vst3_active_ = false;
  std::atomic<bool> clap_active_{false};
  std::atomic<bool> host_processing_{false};
  std::atomic<bool> clap_processing_{false};  // set by the audio thread
  std::atomic<std::uint32_t> reported_latency_{0};

  // Requests from the plug-in, served on the main thread.
  std::atomic<bool> restart_requested_{false};
  std::atomic<bool> callback_requested_{false};
  std::atomic<bool> flush_requested_{false};
  std::atomic<bool> latency_changed_{false};
  std::atomic<bool> dirty_{false};
  std::atomic<std::uint32_t> rescan_flags_{0};

  // Whoever calls into the plug-in's processing side holds this: the audio
  // thread per block, or the main thread for a flush or a re-activation
  // while the host is not processing. The audio thread never waits for it.
  std::atomic<bool> plugin_busy_{false};
  // Counts the times it was let go: whoever takes pending values holds it
  // until they are in the plug-in, so a change here means they are.
  std::atomic<std::uint32_t> plugin_releases_{0};
  // The main thread waits for the flag: blocks stay out (and silent) meanwhile.
  std::atomic<bool> main_waiting_{false};

  // Values the host set through the controller, on their way to the plug-in.
  struct Pending {
    std::atomic<double> normalised{0.0};
    std::atomic<bool> set{false};
  };
  std::unique_ptr<Pending[]> pending_;
  EditQueue edits_;

  // Audio-thread storage, sized at activation.
  std::vector<clap_event_param_value_t> events_;
  std::vector<std::uint32_t> order_;
  std::uint32_t event_count_ = 0;
  std::uint32_t chunk_first_ = 0, chunk_count_ = 0;
  clap_input_events_t in_events_{};
  clap_output_events_t out_events_{};
  std::vector<std::array<float*, max_bus_channels>> in_channels_, out_channels_;
  std::vector<std::array<double*, max_bus_channels>> in_wide_channels_, out_wide_channels_;
  std::vector<clap_audio_buffer_t> in_buffers_, out_buffers_;
  std::int64_t steady_time_ = 0;

};

}  // namespace fusko::vst3
