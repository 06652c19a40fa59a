#pragma once
// One plug-in instance driven through its C ABI in a DAW's order: create,
// init, query extensions, (render mode, parameter flush), activate,
// start_processing, process…, stop_processing, deactivate, destroy.
// The destructor unwinds whatever stage the instance reached.
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clap_host/event_lists.hpp"
#include "clap_host/host.hpp"
#include "clap_host/module.hpp"
#include "clap_host/result.hpp"
#include "framework/clap/clap_render.h"

namespace fusko::clap_host {

struct AudioPort {
  std::uint32_t index;  // position in the process call's buffer array
  clap_id id;
  std::string name;
  std::uint32_t channel_count;
  bool main;
};

class Instance {
public:
  // plugin_id empty: the module's first plug-in.
  static Result<std::unique_ptr<Instance>> create(const ClapModule& module, Host& host, std::string_view plugin_id);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const clap_plugin_t& plugin() const noexcept { return *plugin_; }
  const clap_plugin_descriptor_t& descriptor() const noexcept { return *plugin_->desc; }
  Host& host() const noexcept { return host_; }

  // Extensions; null when the plug-in lacks one.
  const clap_plugin_params_t* params() const noexcept { return params_; }
  const clap_plugin_audio_ports_t* audio_ports() const noexcept { return audio_ports_; }
  const clap_plugin_latency_t* latency_ext() const noexcept { return latency_; }
  const clap_plugin_render_t* render() const noexcept { return render_; }
  const clap_plugin_state_t* state() const noexcept { return state_; }

  std::vector<AudioPort> ports(bool input) const;

  // Main thread, before activation. False when the plug-in has no render
  // extension or refuses the mode.
  bool set_render_mode(clap_plugin_render_mode mode) noexcept;
  // Main thread, while inactive: hands parameter events to the plug-in.
  bool flush_params(const InputEvents& in, OutputEvents& out) noexcept;
  std::optional<std::string> save_state() const;

  bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) noexcept;
  bool start_processing() noexcept;
  // Audio thread (marked as such on the host for the call's duration).
  clap_process_status process(const clap_process_t& p) noexcept;
  void stop_processing() noexcept;
  void deactivate() noexcept;

  bool active() const noexcept { return active_; }
  bool processing() const noexcept { return processing_; }
  // The plug-in's latency in samples; 0 without the latency extension.
  std::uint32_t latency() const noexcept;

private:
  Instance(Host& host, const clap_plugin_t* plugin) noexcept : host_(host), plugin_(plugin) {}
  template <class T>
  const T* extension(const char* id) const noexcept {
    return plugin_->get_extension != nullptr ? static_cast<const T*>(plugin_->get_extension(plugin_, id)) : nullptr;
  }

  Host& host_;
  const clap_plugin_t* plugin_;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_audio_ports_t* audio_ports_ = nullptr;
  const clap_plugin_latency_t* latency_ = nullptr;
  const clap_plugin_render_t* render_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  bool active_ = false;
  bool processing_ = false;
};

}  // namespace fusko::clap_host
