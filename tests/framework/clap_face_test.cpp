// The CLAP face around a minimal plug-in: event splitting and editor gestures.
#include <gtest/gtest.h>

#include <clap/events.h>
#include <clap/process.h>

#include <xmmintrin.h>

#include <vector>

#include "framework/clap/clap_plugin.hpp"

namespace fusko::framework::clap {
namespace {

// Writes its parameter's value into every output sample and counts slices.
class ValueWriter final : public Plugin {
public:
  ValueWriter() {
    ParamSpec s;
    s.id = "level";
    s.name = "Level";
    s.max = 10.0;
    level_ = &set_.add(s);
  }
  ParamSet& params() noexcept override { return set_; }
  bool initialise(const BufferConfig&) override { return true; }
  void reset() noexcept override {}
  void process(const AudioBlock& b) noexcept override {
    ++slices;
    for (std::uint32_t c = 0; c < b.channels; ++c)
      for (std::uint32_t i = 0; i < b.frames; ++i) b.out[c][i] = level_->value();
  }
  std::uint32_t latency() const noexcept override { return 0; }
  std::string save_state() const override { return {}; }
  bool load_state(std::string_view) override { return true; }
  Param* level_;
  int slices = 0;

private:
  ParamSet set_;
};

struct Events {
  std::vector<clap_event_param_value_t> in;
  std::vector<std::vector<std::uint8_t>> out;
  clap_input_events_t in_list{this, [](const clap_input_events_t* l) {
                                 return static_cast<std::uint32_t>(static_cast<Events*>(l->ctx)->in.size());
                               },
                               [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
                                 return &static_cast<Events*>(l->ctx)->in[i].header;
                               }};
  clap_output_events_t out_list{this, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                                  const auto* b = reinterpret_cast<const std::uint8_t*>(e);
                                  static_cast<Events*>(l->ctx)->out.emplace_back(b, b + e->size);
                                  return true;
                                }};
  void value_at(std::uint32_t time, clap_id id, double v) {
    clap_event_param_value_t e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.value = v;
    in.push_back(e);
  }
};

clap_host_t fake_host() {
  clap_host_t h{};
  h.clap_version = CLAP_VERSION_INIT;
  h.name = "test";
  h.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
  h.request_restart = [](const clap_host_t*) {};
  h.request_process = [](const clap_host_t*) {};
  h.request_callback = [](const clap_host_t*) {};
  return h;
}

const PluginInfo info{"t", "T", "V", "", nullptr, nullptr, "1", "", nullptr, "Side"};

struct Face {
  clap_host_t host = fake_host();
  ValueWriter* plugin = new ValueWriter;
  ClapPlugin* face = new ClapPlugin(nullptr, &host, info, std::unique_ptr<Plugin>(plugin));
  const clap_plugin_t* p = face->clap();
  std::vector<float> l, r;
  Face() {
    p->init(p);
    EXPECT_TRUE(p->activate(p, 48000, 1, 64));
    p->start_processing(p);
  }
  ~Face() { p->destroy(p); }
  void process(Events& ev, std::uint32_t frames) {
    l.assign(frames, -1.0f);
    r.assign(frames, -1.0f);
    float* outs[2] = {l.data(), r.data()};
    clap_audio_buffer_t out{};
    out.data32 = outs;
    out.channel_count = 2;
    clap_process_t proc{};
    proc.frames_count = frames;
    proc.audio_outputs = &out;
    proc.audio_outputs_count = 1;
    proc.in_events = &ev.in_list;
    proc.out_events = &ev.out_list;
    EXPECT_EQ(p->process(p, &proc), CLAP_PROCESS_CONTINUE);
  }
};

TEST(ClapFace, ParameterEventsLandOnTheirSample) {
  Face f;
  Events ev;
  const clap_id id = f.plugin->level_->numeric_id();
  ev.value_at(0, id, 1.0);
  ev.value_at(10, id, 2.0);
  ev.value_at(10, id, 3.0);  // same time: the later one wins
  ev.value_at(37, id, 4.0);
  f.process(ev, 64);
  for (std::uint32_t i = 0; i < 64; ++i) {
    const float want = i < 10 ? 1.0f : i < 37 ? 3.0f : 4.0f;
    ASSERT_EQ(f.l[i], want) << i;
    ASSERT_EQ(f.r[i], want) << i;
  }
  EXPECT_EQ(f.plugin->slices, 3);
}

TEST(ClapFace, EditorGesturesReachTheHostInOrder) {
  Face f;
  const clap_id id = f.plugin->level_->numeric_id();
  f.face->begin_gesture(id);
  f.face->perform_edit(id, 7.5);
  f.face->perform_edit(id, 99.0);  // clamped to the range
  f.face->end_gesture(id);
  EXPECT_EQ(f.plugin->level_->value(), 10.0f) << "the edit takes effect at once";
  Events ev;
  f.process(ev, 8);
  ASSERT_EQ(ev.out.size(), 4u);
  auto type = [&](std::size_t k) { return reinterpret_cast<const clap_event_header_t*>(ev.out[k].data())->type; };
  EXPECT_EQ(type(0), CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(type(1), CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(type(2), CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(type(3), CLAP_EVENT_PARAM_GESTURE_END);
  const auto* v = reinterpret_cast<const clap_event_param_value_t*>(ev.out[2].data());
  EXPECT_EQ(v->param_id, id);
  EXPECT_EQ(v->value, 10.0);
  Events again;
  f.process(again, 8);
  EXPECT_TRUE(again.out.empty()) << "each gesture event is reported once";
}

// A burst of edits larger than the queue to the host (the audio thread slow
// to drain it): nothing is dropped, so every begin the host sees ends, and the
// events arrive in the order they were made, over the next process calls.
TEST(ClapFace, EditsBeyondTheQueuesRoomReachTheHostLaterAndInOrder) {
  Face f;
  const clap_id id = f.plugin->level_->numeric_id();
  constexpr int gestures = 200;  // 800 events, the queue holds 256
  for (int g = 0; g < gestures; ++g) {
    f.face->begin_gesture(id);
    f.face->perform_edit(id, 1.0 + 0.01 * g);
    f.face->perform_edit(id, 2.0 + 0.01 * g);
    f.face->end_gesture(id);
  }
  std::vector<std::uint16_t> types;
  std::vector<double> values;
  for (int call = 0; call < 8; ++call) {
    Events ev;
    f.process(ev, 8);
    for (const auto& bytes : ev.out) {
      const auto* h = reinterpret_cast<const clap_event_header_t*>(bytes.data());
      types.push_back(h->type);
      if (h->type == CLAP_EVENT_PARAM_VALUE) values.push_back(reinterpret_cast<const clap_event_param_value_t*>(h)->value);
    }
    f.face->retry_gestures();  // the editor's timer, between blocks
  }
  ASSERT_EQ(types.size(), 4u * gestures);
  for (int g = 0; g < gestures; ++g) {
    SCOPED_TRACE(g);
    ASSERT_EQ(types[4 * g], CLAP_EVENT_PARAM_GESTURE_BEGIN);
    ASSERT_EQ(types[4 * g + 1], CLAP_EVENT_PARAM_VALUE);
    ASSERT_EQ(types[4 * g + 2], CLAP_EVENT_PARAM_VALUE);
    ASSERT_EQ(types[4 * g + 3], CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_FLOAT_EQ(values[2 * g + 1], 2.0 + 0.01 * g);
  }
}

TEST(ClapFace, ProcessRestoresTheHostsFloatingPointMode) {
  Face f;
  const unsigned before = _mm_getcsr();
  Events ev;
  f.process(ev, 16);
  EXPECT_EQ(_mm_getcsr(), before);
}

}  // namespace
}  // namespace fusko::framework::clap
