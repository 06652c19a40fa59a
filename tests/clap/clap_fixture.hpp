#pragma once
// A tiny CLAP host for the tests: the built module loaded as a DAW loads it,
// a fake host that records what the plug-in asks of it, one plug-in instance
// with its extensions, and preallocated process buffers and event lists so
// that a guarded process call sees only what the plug-in itself does.
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/clap/clap_render.h"

namespace fusko::test::clap {

// Host id of a parameter: FNV-1a 32-bit of its string id, top bit cleared.
std::uint32_t host_param_id(std::string_view string_id) noexcept;

// The built FUSKO.clap, opened with RTLD_NOW | RTLD_LOCAL, its entry
// initialised with the module path. Loaded once per test program.
class ClapModule {
public:
  static ClapModule& get();

  const char* path() const noexcept { return path_; }
  void* handle() const noexcept { return handle_; }
  const clap_plugin_entry_t* entry() const noexcept { return entry_; }
  const clap_plugin_factory_t* factory() const noexcept { return factory_; }

  ClapModule(const ClapModule&) = delete;
  ClapModule& operator=(const ClapModule&) = delete;
  ~ClapModule();

private:
  ClapModule();
  const char* path_;
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

// A host that records what the plug-in asks of it. The thread that makes it
// is the main thread. Recording never allocates, so a request made from a
// guarded process call would show as the plug-in's doing only through the
// counts, never as a false allocation.
class FakeHost {
public:
  FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  const clap_host_t* clap() const noexcept { return &host_; }

  int restart_requests() const noexcept { return restarts_.load(); }
  int flush_requests() const noexcept { return flushes_.load(); }
  int process_requests() const noexcept { return process_requests_.load(); }
  int latency_changes() const noexcept { return latency_changes_.load(); }
  int rescans() const noexcept { return rescans_.load(); }
  // Flags of the i-th rescan (the first 16 are kept).
  std::uint32_t rescan_flags(int i) const noexcept;
  void clear_records() noexcept;
  // One more host extension for a test to offer (its table outlives the host).
  void offer(const char* id, const void* extension) noexcept {
    offered_id_ = id;
    offered_ = extension;
  }

private:
  static FakeHost& self(const clap_host_t* h) noexcept { return *static_cast<FakeHost*>(h->host_data); }
  static const void* get_extension(const clap_host_t* h, const char* id);

  clap_host_t host_{};
  clap_host_params_t params_{};
  clap_host_thread_check_t thread_check_{};
  clap_host_latency_t latency_{};
  clap_host_state_t state_{};
  const char* offered_id_ = nullptr;
  const void* offered_ = nullptr;
  std::thread::id main_thread_;
  std::atomic<int> restarts_{0};
  std::atomic<int> flushes_{0};
  std::atomic<int> process_requests_{0};
  std::atomic<int> latency_changes_{0};
  std::atomic<int> rescans_{0};
  std::array<std::atomic<std::uint32_t>, 16> rescan_flags_{};
};

// Input events: parameter value changes, kept in time order by the caller.
// Capacity is reserved up front; adding within it never allocates.
class InputEvents {
public:
  explicit InputEvents(std::size_t capacity = 256);
  InputEvents(const InputEvents&) = delete;
  InputEvents& operator=(const InputEvents&) = delete;

  void clear() noexcept { events_.clear(); }
  void add_param(std::uint32_t time, clap_id id, double value) noexcept;
  std::size_t size() const noexcept { return events_.size(); }
  const clap_input_events_t* clap() const noexcept { return &list_; }

private:
  std::vector<clap_event_param_value_t> events_;
  clap_input_events_t list_{};
};

// Output events: what the plug-in reports back (gestures, values).
class OutputEvents {
public:
  OutputEvents();
  OutputEvents(const OutputEvents&) = delete;
  OutputEvents& operator=(const OutputEvents&) = delete;

  std::size_t size() const noexcept { return count_; }
  void clear() noexcept { count_ = 0; }
  const clap_output_events_t* clap() const noexcept { return &list_; }

private:
  std::array<std::uint16_t, 64> types_{};
  std::size_t count_ = 0;
  clap_output_events_t list_{};
};

// Stereo main in/out plus a stereo aux input, sized once. Tests may rewire
// the CLAP buffer descriptions (counts, pointers) to build odd layouts.
struct ProcessBuffers {
  explicit ProcessBuffers(std::uint32_t max_frames);
  ProcessBuffers(const ProcessBuffers&) = delete;
  ProcessBuffers& operator=(const ProcessBuffers&) = delete;

  // Output pointers become the input pointers (an in-place host).
  void make_in_place() noexcept;
  // Builds the process description for `frames` samples.
  clap_process_t make(std::uint32_t frames, const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

  std::uint32_t max_frames;
  std::array<std::vector<float>, 2> in, out, aux;
  std::array<float*, 2> in_ptrs{}, out_ptrs{}, aux_ptrs{};
  std::array<clap_audio_buffer_t, 2> inputs{};  // [0] main, [1] sidechain
  std::array<clap_audio_buffer_t, 1> outputs{};
  std::uint32_t input_count = 2;
  std::uint32_t output_count = 1;
  std::int64_t steady_time = 0;
};

// One plug-in instance made through the factory, initialised, with its
// extensions looked up. Stops, deactivates and destroys itself.
class PluginInstance {
public:
  explicit PluginInstance(FakeHost& host);
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;
  ~PluginInstance();

  const clap_plugin_t* plugin() const noexcept { return plugin_; }
  const clap_plugin_params_t* params() const noexcept { return params_; }
  const clap_plugin_audio_ports_t* audio_ports() const noexcept { return ports_; }
  const clap_plugin_latency_t* latency() const noexcept { return latency_; }
  const clap_plugin_state_t* state() const noexcept { return state_; }
  const clap_plugin_render_t* render() const noexcept { return render_; }

  bool activate(double rate, std::uint32_t max_frames = 4096, std::uint32_t min_frames = 1);
  bool start();
  void stop();
  void deactivate();
  bool active() const noexcept { return active_; }
  clap_process_status process(const clap_process_t& p) const noexcept { return plugin_->process(plugin_, &p); }

  // Parameters by string id.
  double value(std::string_view id) const;
  std::vector<double> all_values() const;
  // Sets values through params->flush (the host's way outside process).
  void flush_set(std::string_view id, double value) const;
  std::optional<std::string> value_to_text(std::string_view id, double value) const;
  std::optional<double> text_to_value(std::string_view id, const char* text) const;

  // State as the host stores it: the exact bytes the plug-in wrote.
  std::optional<std::string> save_state(std::size_t chunk = 0) const;
  // Feeds `bytes` through a stream that hands out at most `chunk` bytes per
  // read (0: everything at once).
  bool load_state(const std::string& bytes, std::size_t chunk = 0) const;

private:
  FakeHost& host_;
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_audio_ports_t* ports_ = nullptr;
  const clap_plugin_latency_t* latency_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  const clap_plugin_render_t* render_ = nullptr;
  bool active_ = false;
  bool processing_ = false;
};

// Stereo signal and block-wise rendering through an instance.
struct Stereo {
  std::vector<float> l, r;
  std::size_t frames() const noexcept { return l.size(); }
};
// Two sines (different frequencies per channel) at `amplitude`.
Stereo tones(double rate, std::size_t frames, float amplitude = 0.3f);

struct TimedParam {
  std::uint32_t time;  // absolute sample position
  std::string_view id;
  double value;
};

struct RenderOptions {
  std::uint32_t block = 512;
  bool in_place = false;
  const Stereo* sidechain = nullptr;  // connected stereo aux input when set
};

// Processes `in` in blocks (the instance must be active and processing);
// events are placed into the block holding their time.
Stereo render(PluginInstance& inst, const Stereo& in, const std::vector<TimedParam>& events = {},
              RenderOptions options = {});

// The name to show for a sample rate in traces ("48000 Hz").
std::string rate_name(double rate);

}  // namespace fusko::test::clap
