// The plug-in's three threads at full traffic, through the CLAP face: the
// host's audio thread processes without pause while its GUI thread turns
// knobs through the editor's gestures, saves and loads state, applies and
// saves presets, and the background worker rebuilds the preamps after the
// capsule, supply and oversampling changes this causes. The allocation guard
// watches the audio thread from its first call to its last. Built under
// ThreadSanitizer as well, which reports any race between them.
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "editor/preset.hpp"
#include "editor/preset_apply.hpp"
#include "editor/preset_library.hpp"
#include "framework/clap/clap_gui.hpp"
#include "framework/clap/clap_plugin.hpp"
#include "framework/product_hooks.hpp"
#include "processor/lib.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::test::validator {
namespace {

// The editor's edit context is what the face hands the editor it makes; a
// window-less editor keeps it for the test's GUI thread.
framework::EditContext* captured_context = nullptr;

class HeadlessEditor final : public framework::Editor {
public:
  bool open(std::uintptr_t) override { return true; }
  void close() noexcept override {}
  bool is_open() const noexcept override { return true; }
  void set_visible(bool) noexcept override {}
  framework::WindowSize size() const noexcept override { return {1304, 398}; }
  framework::WindowSize adjust_size(framework::WindowSize s) const noexcept override { return s; }
  bool set_size(framework::WindowSize) noexcept override { return true; }
  void on_timer() noexcept override {}
  std::uint32_t timer_period_ms() const noexcept override { return 30; }
  int event_fd() const noexcept override { return -1; }
  void on_event_fd() noexcept override {}
};

std::unique_ptr<framework::Editor> make_headless_editor(framework::Plugin&, framework::EditContext& context) {
  captured_context = &context;
  return std::make_unique<HeadlessEditor>();
}

// A host with the timer support an editor needs; everything else it records.
struct ThreadHost {
  clap_host_t host{};
  clap_host_timer_support_t timers{};
  std::atomic<int> restarts{0};
  ThreadHost() {
    host.clap_version = CLAP_VERSION_INIT;
    host.host_data = this;
    host.name = "fusko thread test";
    host.vendor = "ZELK";
    host.url = "https://zelk.example";
    host.version = "1";
    host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
      auto* self = static_cast<ThreadHost*>(h->host_data);
      return std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0 ? &self->timers : nullptr;
    };
    host.request_restart = [](const clap_host_t* h) { ++static_cast<ThreadHost*>(h->host_data)->restarts; };
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t*) {};
    timers.register_timer = [](const clap_host_t*, std::uint32_t, clap_id* id) {
      *id = 1;
      return true;
    };
    timers.unregister_timer = [](const clap_host_t*, clap_id) { return true; };
  }
};

// Preset Apply's gestures, routed to the editor's context as the editor does.
class ContextSetter final : public editor::ParamSettingContext {
public:
  explicit ContextSetter(framework::EditContext& c) : c_(c) {}
  void begin_gesture(const framework::Param& p) override { c_.begin_gesture(p); }
  void set_normalised(const framework::Param& p, double n) override { c_.set_normalised(p, n); }
  void end_gesture(const framework::Param& p) override { c_.end_gesture(p); }

private:
  framework::EditContext& c_;
};

struct StringOut {
  std::string bytes;
  clap_ostream_t s{this, [](const clap_ostream_t* o, const void* d, std::uint64_t n) -> std::int64_t {
                     static_cast<StringOut*>(o->ctx)->bytes.append(static_cast<const char*>(d), n);
                     return static_cast<std::int64_t>(n);
                   }};
};
struct StringIn {
  const std::string& bytes;
  std::size_t pos = 0;
  clap_istream_t s{this, [](const clap_istream_t* i, void* d, std::uint64_t n) -> std::int64_t {
                     auto* self = static_cast<StringIn*>(i->ctx);
                     const std::size_t k = std::min<std::size_t>(n, self->bytes.size() - self->pos);
                     std::memcpy(d, self->bytes.data() + self->pos, k);
                     self->pos += k;
                     return static_cast<std::int64_t>(k);
                   }};
  explicit StringIn(const std::string& b) : bytes(b) {}
};

// Output events the audio thread hands the plug-in: room for every gesture, never allocating.
struct EventSink {
  std::size_t count = 0;
  std::size_t begins = 0;
  std::size_t ends = 0;
  clap_output_events_t list{this, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                              auto* self = static_cast<EventSink*>(l->ctx);
                              ++self->count;
                              if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) ++self->begins;
                              if (e->type == CLAP_EVENT_PARAM_GESTURE_END) ++self->ends;
                              return true;
                            }};
};

TEST(ValidatorThreads, AudioGuiAndWorkerAtFullTrafficNeverDisturbProcessing) {
  ThreadHost host;
  static const clap_plugin_descriptor_t desc{CLAP_VERSION_INIT, "example.zelk.fusko", "FUSKO", "", "", "", "", "", "", nullptr};
  auto* face = new framework::clap::ClapPlugin(&desc, &host.host, framework::product_info(),
                                               std::make_unique<processor::ProcessorPlugin>(), &make_headless_editor);
  const clap_plugin_t* plugin = face->clap();
  ASSERT_TRUE(plugin->init(plugin));
  const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
  const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
  ASSERT_NE(gui, nullptr);
  ASSERT_NE(state, nullptr);
  captured_context = nullptr;
  ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
  ASSERT_NE(captured_context, nullptr);
  framework::EditContext& edit = *captured_context;
  auto& params = static_cast<processor::ProcessorPlugin&>(face->plugin()).processor_params();

  constexpr std::uint32_t block = 64;
  constexpr int blocks = 500;  // 0.67 s of audio at 48 kHz: ThreadSanitizer makes it slow
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, block));

  std::atomic<bool> done{false};
  std::atomic<std::size_t> guard_events{0};
  std::atomic<std::size_t> bad_samples{0};
  std::atomic<int> errors{0};
  std::atomic<std::size_t> gestures_out{0};
  std::atomic<std::size_t> begins{0}, ends{0};
  std::thread audio([&] {
    std::vector<float> in_l(block), in_r(block), out_l(block), out_r(block);
    for (std::uint32_t i = 0; i < block; ++i) {
      in_l[i] = 0.5f * std::sin(0.07f * static_cast<float>(i));
      in_r[i] = (i % 16) < 8 ? 0.9f : -0.9f;
    }
    float* ins[2] = {in_l.data(), in_r.data()};
    float* outs[2] = {out_l.data(), out_r.data()};
    clap_audio_buffer_t inputs[1] = {{ins, nullptr, 2, 0, 0}};
    clap_audio_buffer_t outputs[1] = {{outs, nullptr, 2, 0, 0}};
    EventSink sink;
    clap_process_t p{};
    p.frames_count = block;
    p.audio_inputs = inputs;
    p.audio_inputs_count = 1;
    p.audio_outputs = outputs;
    p.audio_outputs_count = 1;
    p.out_events = &sink.list;
    p.steady_time = 0;
    std::size_t bad = 0;
    int errs = 0;
    {
      AllocGuard guard;
      plugin->start_processing(plugin);
      for (int b = 0; b < blocks; ++b) {
        if (plugin->process(plugin, &p) != CLAP_PROCESS_CONTINUE) ++errs;
        p.steady_time += block;
        for (std::uint32_t i = 0; i < block; ++i)
          if (!std::isfinite(out_l[i]) || !std::isfinite(out_r[i]) || std::fabs(out_l[i]) > 1.0f ||
              std::fabs(out_r[i]) > 1.0f)
            ++bad;
      }
      plugin->stop_processing(plugin);
      guard_events = guard.counts().total();
    }
    bad_samples = bad;
    errors = errs;
    gestures_out = sink.count;
    begins = sink.begins;
    ends = sink.ends;
    done = true;
  });

  // The GUI thread, as busy as a user and a host together can make it.
  const std::filesystem::path presets =
      std::filesystem::temp_directory_path() / ("fusko-thread-presets-" + std::to_string(::getpid()));
  std::filesystem::remove_all(presets);
  std::mt19937 rng(42);
  const char* knobs[] = {"input", "thresh", "output", "mix", "trim", "micgain", "cell", "lmem", "ext"};
  const char* rebuilds[] = {"caps", "feed", "os"};
  ContextSetter setter(edit);
  int rounds = 0, saves_loaded = 0, presets_saved = 0, presets_applied = 0;
  while (!done.load()) {
    // A knob dragged through a few values: one gesture.
    const framework::Param& knob = *params.set().find(knobs[rounds % std::size(knobs)]);
    edit.begin_gesture(knob);
    for (int k = 0; k < 4; ++k) edit.set_normalised(knob, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    edit.end_gesture(knob);
    // A selector that rebuilds the preamps on the worker.
    const framework::Param& sel = *params.set().find(rebuilds[rounds % std::size(rebuilds)]);
    edit.begin_gesture(sel);
    edit.set_normalised(sel, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    edit.end_gesture(sel);
    // The host saves the project and loads it back.
    StringOut out;
    if (state->save(plugin, &out.s)) {
      StringIn in(out.bytes);
      if (state->load(plugin, &in.s)) ++saves_loaded;
    }
    // The preset bar: save the current sound, read the library, apply one.
    if (rounds % 4 == 0) {
      const auto written = editor::save_preset(presets, "Threads", "take " + std::to_string(rounds % 3), params);
      if (written) ++presets_saved;
      const auto list = editor::list_presets(presets);
      editor::apply_preset(list[static_cast<std::size_t>(rounds) % list.size()].preset, params, setter);
      ++presets_applied;
    }
    ++rounds;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  audio.join();
  std::filesystem::remove_all(presets);
  std::printf("[ figures  ] %d GUI rounds: %d state save+load, %d presets saved, %d applied\n", rounds, saves_loaded,
              presets_saved, presets_applied);

  EXPECT_EQ(guard_events.load(), 0u) << "the audio thread allocated, freed or waited for a lock";
  EXPECT_EQ(bad_samples.load(), 0u) << "non-finite or runaway output";
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(gestures_out.load(), 0u) << "the editor's gestures reached the host through process";
  // What is still queued (the queue to the host may have been full, and the
  // editor keeps what did not fit) reaches the host through the main thread's
  // flush once the plug-in is deactivated.
  plugin->deactivate(plugin);
  const auto* params_ext = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  EventSink rest;
  params_ext->flush(plugin, nullptr, &rest.list);
  EXPECT_EQ(begins.load() + rest.begins, ends.load() + rest.ends) << "every gesture the host saw begin also ended";
  std::printf("[ figures  ] events to the host: %zu in process (%zu begin, %zu end), %zu in the final flush\n",
              gestures_out.load(), begins.load(), ends.load(), rest.count);
  EXPECT_GT(rounds, 20);
  EXPECT_GT(saves_loaded, 20);
  EXPECT_GT(presets_saved, 5);
  EXPECT_GT(presets_applied, 5);
  EXPECT_EQ(host.restarts.load(), saves_loaded) << "each load asks the host for a restart";

  gui->destroy(plugin);
  plugin->destroy(plugin);
}

}  // namespace
}  // namespace fusko::test::validator
