#pragma once
// The CLAP face of one plug-in instance: a thin layer that turns CLAP calls
// into the framework's plug-in life cycle, parameter and state operations.
#include <clap/events.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/thread-check.h>
#include <clap/host.h>
#include <clap/plugin.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "framework/editor_host.hpp"
#include "framework/gesture_queue.hpp"
#include "framework/plugin.hpp"
#include "framework/product_hooks.hpp"

namespace fusko::framework::clap {

class ClapGui;

class ClapPlugin final : HostRequests {
public:
  // Without an editor factory the instance offers no gui extension.
  ClapPlugin(const clap_plugin_descriptor_t* desc, const clap_host_t* host, const PluginInfo& info,
             std::unique_ptr<Plugin> plugin, EditorFactory editor_factory = nullptr);
  ~ClapPlugin() override;

  const clap_plugin_t* clap() const noexcept { return &clap_; }
  static ClapPlugin* from(const clap_plugin_t* p) noexcept { return static_cast<ClapPlugin*>(p->plugin_data); }

  Plugin& plugin() noexcept { return *plugin_; }
  const PluginInfo& info() const noexcept { return info_; }
  bool active() const noexcept { return active_; }
  const clap_host_t* host() const noexcept { return host_; }
  ClapGui* gui() const noexcept { return gui_.get(); }

  // Editor-side edits: set the value now and report the gesture to the host.
  void begin_gesture(std::uint32_t param_id) noexcept;
  void perform_edit(std::uint32_t param_id, double plain) noexcept;
  void end_gesture(std::uint32_t param_id) noexcept;

  // Extension tables (defined in clap_extensions.cpp and clap_params.cpp).
  static const clap_plugin_params_t params_ext;
  const void* extension(const char* id) const noexcept;

  // Used by the extension functions.
  bool is_main_thread() const noexcept;
  void apply_events(const clap_input_events_t* in) noexcept;
  void write_gestures(const clap_output_events_t* out) noexcept;
  // The host's flush: on the main thread (the editor's) the backlog goes first.
  void flush_gestures(const clap_output_events_t* out) noexcept;
  // Hands the editor's backlog to the queue as far as it has room; editor (main) thread only.
  void retry_gestures() noexcept;
  bool set_render_offline(bool offline) noexcept;
  bool render_offline() const noexcept { return offline_; }

  // HostRequests
  void request_restart() override;
  void rescan_param_values() override;

private:
  bool init() noexcept;
  bool activate(double rate, std::uint32_t min_frames, std::uint32_t max_frames) noexcept;
  void deactivate() noexcept;
  clap_process_status process(const clap_process_t* p) noexcept;
  void apply_event(const clap_event_header_t* e) noexcept;
  void run_slice(const clap_process_t* p, std::uint32_t from, std::uint32_t to) noexcept;
  // CONTINUE, or SLEEP once input and output have been quiet for longer than the tail.
  clap_process_status sleep_status(std::uint32_t frames, bool quiet) noexcept;
  void queue_gesture(const GestureEvent& e) noexcept;

  clap_plugin_t clap_;
  const clap_host_t* host_;
  const clap_host_params_t* host_params_ = nullptr;
  const clap_host_thread_check_t* host_thread_check_ = nullptr;
  const clap_host_latency_t* host_latency_ = nullptr;
  const PluginInfo& info_;
  std::unique_ptr<Plugin> plugin_;
  GestureQueue gestures_;
  // Editor events the full queue could not take yet, oldest first; only the
  // editor's (main) thread touches it, so a begin is never left without its end.
  std::vector<GestureEvent> gesture_backlog_;
  std::vector<float> silence_;  // stands in for an unconnected main input
  // 64-bit ports are processed in chunks of this many frames through rows of
  // single-precision samples: main out, main in and aux in, up to 8 each.
  static constexpr std::uint32_t wide_chunk = 256;
  std::array<float, 3 * 8 * wide_chunk> wide_rows_{};
  std::uint64_t quiet_frames_ = 0;  // input and output quiet since
  bool active_ = false;
  bool offline_ = false;
  std::atomic<bool> processing_{false};
  std::unique_ptr<ClapGui> gui_;  // last: the editor goes before the plug-in it edits
};

}  // namespace fusko::framework::clap
