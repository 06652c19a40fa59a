#pragma once
// A small VST3 host for the tests: the built ZELK-FUSKO.vst3 loaded as hosts
// load it (dlopen, ModuleEntry, GetPluginFactory), host objects that record
// what the plug-in asks of them (component handler, run loop, plug frame),
// memory streams and parameter changes, and one instance with preallocated
// buffers, so that a guarded process call sees only what the module does.
#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/view.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fusko::test::vst3 {

// The class id hosts store: "ZELKPluginFUSKO_" as written.
inline constexpr std::uint8_t fusko_class_id[16] = {'Z', 'E', 'L', 'K', 'P', 'l', 'u', 'g',
                                                    'i', 'n', 'F', 'U', 'S', 'K', 'O', '_'};
inline constexpr const char* fusko_class_id_text = "5A454C4B506C7567696E4655534B4F5F";

// Host id of a parameter: FNV-1a 32-bit of its string id, top bit cleared.
std::uint32_t param_id(std::string_view string_id) noexcept;

std::string utf8(const std::int16_t* s, std::size_t max = 128);
void to_utf16(std::int16_t* out, std::size_t size, std::string_view text);  // from UTF-8

// A host-side object: a function table followed by the object it serves.
template <class T>
struct Iface {
  const void* table;
  T* self;
};
template <class T>
T& self_of(void* p) {
  return *static_cast<Iface<T>*>(p)->self;
}
inline v3_funknown* unknown(void* obj) { return *static_cast<v3_funknown**>(obj); }

// The module, entered once per test program and left at its end.
class Module {
public:
  static Module& get();
  ~Module();
  void* handle() const noexcept { return handle_; }
  bool entry() const { return entry_(handle_); }
  bool exit() const { return exit_(); }
  // IPluginFactory with a reference for the caller.
  void* factory() const { return get_factory_(); }

private:
  Module();
  void* handle_ = nullptr;
  bool (*entry_)(void*) = nullptr;
  bool (*exit_)() = nullptr;
  void* (*get_factory_)() = nullptr;
};

inline v3_plugin_factory_cpp* factory_table(void* f) { return *static_cast<v3_plugin_factory_cpp**>(f); }

// IRunLoop: what is registered, and a way to run it.
class RunLoop {
public:
  RunLoop();
  v3_funknown** unknown() noexcept { return reinterpret_cast<v3_funknown**>(&face_); }
  std::size_t timers() const noexcept { return timers_.size(); }
  std::size_t fds() const noexcept { return fds_.size(); }
  // One round: every timer fires once, every watched descriptor reports.
  void run_once();

private:
  static v3_result V3_API query(void* p, const v3_tuid iid, void** obj);
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  Iface<RunLoop> face_;
  std::vector<std::pair<v3_timer_handler**, std::uint64_t>> timers_;
  std::vector<std::pair<v3_event_handler**, int>> fds_;
  friend struct RunLoopTable;
};

// IHostApplication, optionally offering a run loop as well.
class HostApplication {
public:
  explicit HostApplication(RunLoop* loop = nullptr);
  v3_funknown** unknown() noexcept { return reinterpret_cast<v3_funknown**>(&face_); }
  int refs() const noexcept { return refs_.load(); }

private:
  Iface<HostApplication> face_;
  RunLoop* loop_;
  std::atomic<int> refs_{0};
  friend struct HostApplicationTable;
};

// IComponentHandler and IComponentHandler2: records what the plug-in reports.
class ComponentHandler {
public:
  struct Edit {
    char kind;  // 'b'egin, 'p'erform, 'e'nd
    std::uint32_t id;
    double value;
  };
  ComponentHandler();
  v3_component_handler** handler() noexcept { return reinterpret_cast<v3_component_handler**>(&face_); }
  std::vector<Edit> edits;
  std::vector<std::int32_t> restarts;
  int dirty = 0;
  int refs() const noexcept { return refs_.load(); }

private:
  Iface<ComponentHandler> face_;
  Iface<ComponentHandler> face2_;
  std::atomic<int> refs_{0};
  friend struct ComponentHandlerTable;
};

// IBStream over bytes in memory; reads can be made to fail after a number of bytes.
class MemoryStream {
public:
  MemoryStream();
  explicit MemoryStream(std::vector<std::uint8_t> bytes);
  v3_bstream** stream() noexcept { return reinterpret_cast<v3_bstream**>(&face_); }
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;

private:
  Iface<MemoryStream> face_;
  friend struct MemoryStreamTable;
};

// IParameterChanges with fixed room: filling it never allocates.
class ParamChanges {
public:
  ParamChanges();
  v3_param_changes** changes() noexcept { return reinterpret_cast<v3_param_changes**>(&face_); }
  void clear() noexcept { used_ = 0; }
  // Appends a point to the id's queue (the queue is made on first use).
  void add(std::uint32_t id, std::int32_t offset, double normalised) noexcept;

private:
  struct Queue {
    Iface<Queue> face;
    std::uint32_t id = 0;
    std::int32_t count = 0;
    std::array<std::pair<std::int32_t, double>, 64> points{};
  };
  Iface<ParamChanges> face_;
  std::array<Queue, 16> queues_{};
  std::int32_t used_ = 0;
  friend struct ParamChangesTable;
};

struct Stereo {
  std::vector<float> l, r;
  std::size_t frames() const noexcept { return l.size(); }
};
// Two sines (different frequencies per channel) at `amplitude`.
Stereo tones(double rate, std::size_t frames, float amplitude = 0.3f);

// The same in double precision, as hosts that mix in 64 bits hand it over.
struct Stereo64 {
  std::vector<double> l, r;
  std::size_t frames() const noexcept { return l.size(); }
};

struct Change {
  std::size_t sample;  // absolute position
  std::uint32_t id;
  double normalised;
};

// One plug-in instance: created through the factory, initialised with the
// given host context, its component, processor and controller faces.
class Instance {
public:
  explicit Instance(v3_funknown** context = nullptr);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool ok() const noexcept { return component != nullptr && processor != nullptr && controller != nullptr; }
  v3_component* comp() const { return v3_cpp_obj(component); }
  v3_audio_processor* proc() const { return v3_cpp_obj(processor); }
  v3_edit_controller* ctrl() const { return v3_cpp_obj(controller); }

  // Set-up and activation in one: true when the plug-in accepted both.
  bool activate(double rate, std::int32_t max_block, std::int32_t mode = V3_OFFLINE,
                std::int32_t sample_size = V3_SAMPLE_32);
  void deactivate();
  bool start();  // setProcessing(true)
  std::uint32_t latency() const { return proc()->get_latency_samples(processor); }

  // Process one block of `frames` from in (and aux) into out at `offset`.
  v3_result process(const Stereo& in, Stereo& out, std::size_t offset, std::int32_t frames,
                    v3_param_changes** changes = nullptr, const Stereo* aux = nullptr);
  // The same with 64-bit buffers (the instance activated for them).
  v3_result process64(const Stereo64& in, Stereo64& out, std::size_t offset, std::int32_t frames,
                      const Stereo64* aux = nullptr);
  // The silence flags of the main output after the last process call.
  std::uint64_t output_silence() const noexcept { return outputs_[0].channel_silence_bitset; }
  // Whole signal in blocks of `block`, changes delivered at their offsets.
  Stereo render(const Stereo& in, const std::vector<Change>& changes, std::int32_t block, const Stereo* aux = nullptr);

  std::vector<std::uint8_t> state();
  v3_result load(const std::vector<std::uint8_t>& bytes);
  double normalised(std::string_view id) const { return ctrl()->get_parameter_normalised(controller, param_id(id)); }

  v3_component** component = nullptr;
  v3_audio_processor** processor = nullptr;
  v3_edit_controller** controller = nullptr;

private:
  template <class Sample, class Signal>
  v3_result process_with(std::array<Sample*, 2>& in_ptr, std::array<Sample*, 2>& aux_ptr, std::array<Sample*, 2>& out_ptr,
                         const Signal& in, Signal& out, std::size_t offset, std::int32_t frames,
                         v3_param_changes** changes, const Signal* aux);

  ParamChanges changes_;
  std::array<float*, 2> in_ptr_{}, aux_ptr_{}, out_ptr_{};
  std::array<double*, 2> in_ptr64_{}, aux_ptr64_{}, out_ptr64_{};
  std::array<v3_audio_bus_buffers, 2> inputs_{};
  std::array<v3_audio_bus_buffers, 1> outputs_{};
};

std::size_t first_difference(const Stereo& a, const Stereo& b);  // frames() when none
inline constexpr std::size_t none = static_cast<std::size_t>(-1);

}  // namespace fusko::test::vst3
