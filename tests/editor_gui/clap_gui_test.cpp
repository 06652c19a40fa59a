// The editor embedded the way a host embeds it: the built FUSKO.clap loaded
// with dlopen, its gui extension asked for an X11 child of a host window,
// driven by the host's timer or, for hosts without one, by main-thread
// callbacks the editor asks for; edits arriving as CLAP gesture events.
#include <gtest/gtest.h>

#include <clap/entry.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "editor/assets/assets.hpp"
#include "framework/clap/clap_posix_fd_support.h"
#include "framework/param.hpp"
#include "support/host_scales.hpp"
#include "support/wait_until.hpp"
#include "support/x_server.hpp"

namespace fusko::test {
namespace {

// What a host offers the plug-in: all the extensions the editor can use, all
// but the timer and descriptor watch, or none at all (a scanner's host).
enum class Offer { everything, no_timer_or_fd, nothing };

struct TestHost {
  Offer offer;
  clap_host_t clap{};
  std::atomic<bool> callback_asked{false};
  std::vector<std::pair<clap_id, std::uint32_t>> timers;  // id, period
  clap_id next_timer = 7;
  int fd = -1;
  int flush_requests = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resize_requests;  // granted

  clap_host_timer_support_t timer_ext{
      [](const clap_host_t* h, std::uint32_t period, clap_id* id) {
        auto* self = static_cast<TestHost*>(h->host_data);
        *id = self->next_timer++;
        self->timers.emplace_back(*id, period);
        return true;
      },
      [](const clap_host_t* h, clap_id id) {
        auto& t = static_cast<TestHost*>(h->host_data)->timers;
        for (auto it = t.begin(); it != t.end(); ++it)
          if (it->first == id) {
            t.erase(it);
            return true;
          }
        return false;
      }};
  clap_host_posix_fd_support_t fd_ext{
      [](const clap_host_t* h, int watched, clap_posix_fd_flags_t) {
        static_cast<TestHost*>(h->host_data)->fd = watched;
        return true;
      },
      [](const clap_host_t*, int, clap_posix_fd_flags_t) { return true; },
      [](const clap_host_t* h, int watched) {
        auto* self = static_cast<TestHost*>(h->host_data);
        if (self->fd != watched) return false;
        self->fd = -1;
        return true;
      }};
  clap_host_gui_t gui_ext{[](const clap_host_t*) {},
                          [](const clap_host_t* h, std::uint32_t w, std::uint32_t hh) {
                            static_cast<TestHost*>(h->host_data)->resize_requests.emplace_back(w, hh);
                            return true;
                          },
                          [](const clap_host_t*) { return false; }, [](const clap_host_t*) { return false; },
                          [](const clap_host_t*, bool) {}};
  clap_host_params_t params_ext{[](const clap_host_t*, clap_param_rescan_flags) {},
                                [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->flush_requests; }};
  clap_host_thread_check_t thread_ext{[](const clap_host_t*) { return true; },
                                      [](const clap_host_t*) { return false; }};

  explicit TestHost(Offer o) : offer(o) {
    clap.clap_version = CLAP_VERSION_INIT;
    clap.host_data = this;
    clap.name = "fusko gui test";
    clap.vendor = "test";
    clap.url = "";
    clap.version = "1";
    clap.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
      auto* self = static_cast<TestHost*>(h->host_data);
      if (self->offer == Offer::nothing) return nullptr;
      const bool timed = self->offer == Offer::everything;
      if (timed && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &self->timer_ext;
      if (timed && std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &self->fd_ext;
      if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &self->gui_ext;
      if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self->params_ext;
      if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &self->thread_ext;
      return nullptr;
    };
    clap.request_restart = [](const clap_host_t*) {};
    clap.request_process = [](const clap_host_t*) {};
    // Any thread may ask; the main loop (the test) calls back.
    clap.request_callback = [](const clap_host_t* h) { static_cast<TestHost*>(h->host_data)->callback_asked = true; };
  }
};

// Output events as raw copies; input events from a list of parameter values.
struct Events {
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<clap_event_param_value_t> in;
  clap_output_events_t out_list{this, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                                  const auto* b = reinterpret_cast<const std::uint8_t*>(e);
                                  static_cast<Events*>(l->ctx)->out.emplace_back(b, b + e->size);
                                  return true;
                                }};
  clap_input_events_t in_list{this,
                              [](const clap_input_events_t* l) {
                                return static_cast<std::uint32_t>(static_cast<Events*>(l->ctx)->in.size());
                              },
                              [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
                                return &static_cast<Events*>(l->ctx)->in[i].header;
                              }};
};

class Module {
public:
  Module() {
    handle_ = dlopen(FUSKO_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
    if (entry_ != nullptr && entry_->init(FUSKO_CLAP_PATH))
      factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
  }
  ~Module() {
    if (entry_ != nullptr) entry_->deinit();
    if (handle_ != nullptr) dlclose(handle_);
  }
  const clap_plugin_factory_t* factory() const { return factory_; }

private:
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

// One instance with its editor open in its own host window.
struct Instance {
  TestHost host;
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_gui_t* gui = nullptr;
  const clap_plugin_timer_support_t* timer = nullptr;
  const clap_plugin_params_t* params = nullptr;
  std::unique_ptr<HostWindow> window;

  explicit Instance(const Module& m, Offer offer = Offer::everything) : host(offer) {
    plugin = m.factory()->create_plugin(m.factory(), &host.clap, "example.zelk.fusko");
    if (plugin == nullptr || !plugin->init(plugin)) return;
    gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    timer = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  }
  ~Instance() {
    if (plugin != nullptr) plugin->destroy(plugin);
  }
  bool open(int y = 0) {
    if (gui == nullptr || !gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false)) return false;
    if (!gui->create(plugin, CLAP_WINDOW_API_X11, false)) return false;
    std::uint32_t w = 0, h = 0;
    if (!gui->get_size(plugin, &w, &h)) return false;
    window = std::make_unique<HostWindow>(static_cast<int>(w), static_cast<int>(h), 0, y);
    clap_window_t parent{};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window->window();
    return gui->set_parent(plugin, &parent) && gui->show(plugin);
  }
  // n frames, driven the way this host drives them.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      if (host.offer == Offer::everything) {
        for (const auto& [id, period] : std::vector(host.timers)) timer->on_timer(plugin, id);
      } else if (!callback()) {
        ADD_FAILURE() << "the editor never asked for a main-thread callback";
        return;
      }
    }
  }
  // The host's main loop: waits until the plug-in asks, then calls back.
  bool callback() {
    if (!wait_until([&] { return host.callback_asked.exchange(false); })) return false;
    plugin->on_main_thread(plugin);
    return true;
  }
  std::vector<std::uint8_t> screenshot(int& w, int& h) const { return window->screenshot(w, h); }
};

// Fraction of sampled panel pixels (away from knobs, selectors, meters and
// switch) that are the bitmap's own, at 100 %.
double bitmap_match(const std::vector<std::uint8_t>& shot, int width) {
  const auto decoded = editor::assets::decode(editor::assets::panel_artwork()[0]);
  if (!decoded) return 0.0;
  const auto& bitmap = decoded->rgba;
  int compared = 0, equal = 0;
  const float s = 1304.0f / 229.9229f;
  for (int y = 140; y < 360; y += 5)
    for (int x = 60; x < 1100; x += 5) {
      const float ux = static_cast<float>(x) / s;
      if (ux > 38 && ux < 78) continue;
      if (std::fabs(ux - 20) < 10 || std::fabs(ux - 92) < 9 || std::fabs(ux - 126) < 10 || std::fabs(ux - 154) < 9 ||
          std::fabs(ux - 180) < 10)
        continue;
      const std::uint8_t* b = &bitmap[(static_cast<std::size_t>(y) * 1304 + static_cast<std::size_t>(x)) * 4];
      const std::uint8_t* p = &shot[(static_cast<std::size_t>(y + 30) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
      ++compared;
      equal += std::abs(b[0] - p[0]) <= 1 && std::abs(b[1] - p[1]) <= 1 && std::abs(b[2] - p[2]) <= 1;
    }
  return compared > 0 ? static_cast<double>(equal) / compared : 0.0;
}

constexpr float panel_scale = 1304.0f / 229.9229f;

// Drags INPUT 50 points up through the X server, a frame after each event:
// +0.25 of its range, 6 dB to 18 dB.
void drag_input_up(Instance& a) {
  Pointer pointer(a.window->display(), a.window->child());
  const int kx = static_cast<int>(20.0f * panel_scale), ky = 30 + static_cast<int>(42.8f * panel_scale);
  pointer.move(kx, ky);
  a.ticks(1);
  pointer.press(1, kx, ky);
  a.ticks(1);
  for (int i = 1; i <= 5; ++i) {
    pointer.move(kx, ky - 10 * i);
    a.ticks(1);
  }
  pointer.release(1, kx, ky - 50);
  a.ticks(1);
}

// The drag as the host sees it: INPUT at 18 dB now, and at the host's flush
// one gesture: begin, values, end, the last value 18 dB.
void expect_drag_reaches_host(Instance& a) {
  const clap_id input = framework::numeric_id_for("input");
  drag_input_up(a);
  double value = 0;
  ASSERT_TRUE(a.params->get_value(a.plugin, input, &value));
  EXPECT_NEAR(value, 18.0, 1e-4) << "f32 storage of a 48 dB range";
  Events ev;
  a.params->flush(a.plugin, &ev.in_list, &ev.out_list);
  std::vector<std::uint16_t> kinds;
  for (const auto& raw : ev.out) {
    const auto* e = reinterpret_cast<const clap_event_header_t*>(raw.data());
    kinds.push_back(e->type);
    const clap_id id = e->type == CLAP_EVENT_PARAM_VALUE
                           ? reinterpret_cast<const clap_event_param_value_t*>(e)->param_id
                           : reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id;
    EXPECT_EQ(id, input);
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(kinds.back(), CLAP_EVENT_PARAM_GESTURE_END);
  for (std::size_t i = 1; i + 1 < kinds.size(); ++i) EXPECT_EQ(kinds[i], CLAP_EVENT_PARAM_VALUE);
  const auto* last = reinterpret_cast<const clap_event_param_value_t*>(ev.out[ev.out.size() - 2].data());
  EXPECT_NEAR(last->value, 18.0, 1e-4);
}

TEST(EditorClapGui, EmbedsInTheHostWindowAndReportsGestures) {
  XServer::get();
  Module module;
  ASSERT_NE(module.factory(), nullptr);
  Instance a(module);
  ASSERT_NE(a.gui, nullptr) << "the module offers the gui extension";
  EXPECT_FALSE(a.gui->is_api_supported(a.plugin, CLAP_WINDOW_API_X11, true)) << "embedded only";
  ASSERT_TRUE(a.open());
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(a.gui->get_size(a.plugin, &w, &h));
  EXPECT_EQ(w, 1304u);
  EXPECT_EQ(h, 398u);
  ASSERT_EQ(a.host.timers.size(), 1u);
  EXPECT_GE(a.host.fd, 0) << "the X connection is watched";
  const Window child = a.window->child();
  ASSERT_NE(child, 0u) << "a child window under the host's";
  a.ticks(3);

  int sw = 0, sh = 0;
  auto shot = a.screenshot(sw, sh);
  ASSERT_EQ(sw, 1304);
  ASSERT_EQ(sh, 398);
  EXPECT_TRUE(write_png("clap_embedded.png", shot, sw, sh));
  EXPECT_GT(bitmap_match(shot, sw), 0.99) << "the host window shows the panel";

  expect_drag_reaches_host(a);
  EXPECT_GT(a.host.flush_requests, 0) << "not processing: the host is asked to flush";
  const clap_id input = framework::numeric_id_for("input");

  // Automation from the host moves the pointer: INPUT at -24 dB points down-left.
  clap_event_param_value_t set{};
  set.header = {sizeof set, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  set.param_id = input;
  set.note_id = set.port_index = set.channel = set.key = -1;
  set.value = -24.0;
  Events automation;
  automation.in.push_back(set);
  a.params->flush(a.plugin, &automation.in_list, &automation.out_list);
  a.ticks(1);
  shot = a.screenshot(sw, sh);
  const float s = 1304.0f / 229.9229f;
  const float px = (20.0f - 0.5f * 7.6f * 0.7071f) * s, py = 30 + (42.8f + 0.5f * 7.6f * 0.7071f) * s;
  const std::uint8_t* p = &shot[(static_cast<std::size_t>(py) * 1304 + static_cast<std::size_t>(px)) * 4];
  EXPECT_LT(p[0], 80) << "pointer ink where -24 dB points";

  a.gui->destroy(a.plugin);
  EXPECT_EQ(a.window->child(), 0u) << "closing removes the child window";
  EXPECT_TRUE(a.host.timers.empty()) << "and the timer";
  EXPECT_EQ(a.host.fd, -1) << "and the descriptor watch";
}

TEST(EditorClapGui, ReopensAndRunsSeveralInstancesAtOnce) {
  XServer::get();
  Module module;
  ASSERT_NE(module.factory(), nullptr);
  Instance a(module);
  ASSERT_TRUE(a.open());
  a.ticks(2);
  a.gui->destroy(a.plugin);
  ASSERT_TRUE(a.open()) << "open again after closing";
  Instance b(module);
  ASSERT_TRUE(b.open(450));
  for (int i = 0; i < 5; ++i) {
    a.ticks(1);
    b.ticks(1);
  }
  int w = 0, h = 0;
  const auto shot_a = a.screenshot(w, h);
  EXPECT_GT(bitmap_match(shot_a, w), 0.99);
  const auto shot_b = b.screenshot(w, h);
  EXPECT_GT(bitmap_match(shot_b, w), 0.99);

  // A click on instance b's power switch changes b alone.
  const clap_id power = framework::numeric_id_for("power");
  const float s = 1304.0f / 229.9229f;
  Pointer pointer(b.window->display(), b.window->child());
  const int x = static_cast<int>(205.0f * s), y = 30 + static_cast<int>(48.0f * s);
  pointer.move(x, y);
  b.ticks(1);
  pointer.press(1, x, y);
  b.ticks(1);
  pointer.release(1, x, y);
  b.ticks(1);
  a.ticks(1);
  double va = -1, vb = -1;
  ASSERT_TRUE(a.params->get_value(a.plugin, power, &va));
  ASSERT_TRUE(b.params->get_value(b.plugin, power, &vb));
  EXPECT_EQ(va, 1.0);
  EXPECT_EQ(vb, 0.0);
  a.gui->destroy(a.plugin);
  b.gui->destroy(b.plugin);
}

// Hosts that offer less than everything still get the editor: the same
// answers before a window exists, frames without the host's timer, edits as
// gestures through the host's flush on its main thread.
class EditorClapGuiHosts : public ::testing::TestWithParam<Offer> {};

TEST_P(EditorClapGuiHosts, OfferDrawAndReportTheEditorAsWithTheHostsTimer) {
  XServer::get();
  Module module;
  ASSERT_NE(module.factory(), nullptr);
  Instance a(module, GetParam());
  ASSERT_NE(a.gui, nullptr);
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(a.gui->get_preferred_api(a.plugin, &api, &floating));
  EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
  EXPECT_FALSE(floating);
  EXPECT_TRUE(a.gui->is_api_supported(a.plugin, api, floating)) << "the preferred api is a supported one";
  EXPECT_FALSE(a.gui->is_api_supported(a.plugin, CLAP_WINDOW_API_X11, true)) << "embedded only";
  EXPECT_FALSE(a.gui->is_api_supported(a.plugin, CLAP_WINDOW_API_WAYLAND, false));
  ASSERT_TRUE(a.open());
  EXPECT_TRUE(a.host.timers.empty());
  EXPECT_EQ(a.host.fd, -1);
  a.ticks(3);
  int sw = 0, sh = 0;
  const auto shot = a.screenshot(sw, sh);
  ASSERT_EQ(sw, 1304);
  EXPECT_GT(bitmap_match(shot, sw), 0.99) << "the host window shows the panel";

  expect_drag_reaches_host(a);
  // Without the params extension the host learns of edits at its next flush or process.
  EXPECT_EQ(a.host.flush_requests > 0, GetParam() != Offer::nothing);

  a.gui->destroy(a.plugin);
  EXPECT_EQ(a.window->child(), 0u);
  a.plugin->on_main_thread(a.plugin);  // a callback the host still owed: nothing left to draw
  ASSERT_TRUE(a.open()) << "open again";
  a.ticks(2);
  EXPECT_GT(bitmap_match(a.screenshot(sw, sh), sw), 0.99);
}

INSTANTIATE_TEST_SUITE_P(WithoutTimer, EditorClapGuiHosts, ::testing::Values(Offer::no_timer_or_fd, Offer::nothing),
                         [](const ::testing::TestParamInfo<Offer>& i) {
                           return i.param == Offer::nothing ? std::string("NoExtensions") : std::string("NoTimerOrFd");
                         });

// XEmbed embedders (the VST3 SDK's own editor host among them) read the
// client's _XEMBED_INFO: version 0, and the mapped flag as the window is shown.
TEST(EditorClapGui, TheChildWindowCarriesItsXEmbedInformation) {
  XServer::get();
  Module module;
  ASSERT_NE(module.factory(), nullptr);
  Instance a(module);
  ASSERT_TRUE(a.open());
  Display* d = a.window->display();
  const Window child = a.window->child();
  ASSERT_NE(child, 0u);
  const auto viewable = [&] {
    XWindowAttributes wa{};
    return XGetWindowAttributes(d, child, &wa) != 0 && wa.map_state != IsUnmapped;
  };
  auto info = xembed_info(d, child);
  ASSERT_TRUE(info.has_value()) << "_XEMBED_INFO of type _XEMBED_INFO, two 32-bit items";
  EXPECT_EQ(info->version, 0u);
  EXPECT_EQ(info->flags, 1u) << "XEMBED_MAPPED, nothing else";
  EXPECT_TRUE(viewable());
  ASSERT_TRUE(a.gui->hide(a.plugin));
  info = xembed_info(d, child);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->flags, 0u) << "hidden: no longer asks to be mapped";
  EXPECT_FALSE(viewable());
  ASSERT_TRUE(a.gui->show(a.plugin));
  info = xembed_info(d, child);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->flags, 1u);
  EXPECT_TRUE(viewable());
  a.gui->destroy(a.plugin);
}

// CLAP counts the system's pixels: set_scale multiplies the editor's points.
TEST(EditorClapGui, SetScaleGivesTheScaledSizesAndReturnsTo100Percent) {
  XServer::get();
  Module module;
  ASSERT_NE(module.factory(), nullptr);
  Instance a(module);
  ASSERT_NE(a.gui, nullptr);
  ASSERT_TRUE(a.gui->create(a.plugin, CLAP_WINDOW_API_X11, false));
  for (const HostScaleCase& c : host_scale_cases) {
    SCOPED_TRACE(c.scale);
    ASSERT_TRUE(a.gui->set_scale(a.plugin, c.scale));
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(a.gui->get_size(a.plugin, &w, &h));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  for (const double refused : {std::nan(""), 0.0, -2.0, 9.0}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(a.gui->set_scale(a.plugin, refused));
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(a.gui->get_size(a.plugin, &w, &h));
    EXPECT_EQ(w, 1304u) << "the last scale stays";
  }
  a.gui->destroy(a.plugin);
}

// An open editor asks the host to follow a new scale at once, and opens at
// the scaled size the next time.
TEST(EditorClapGui, AnOpenEditorFollowsANewScale) {
  XServer::get();
  Module module;
  Instance a(module);
  ASSERT_TRUE(a.open());
  ASSERT_TRUE(a.gui->set_scale(a.plugin, 2.0));
  ASSERT_EQ(a.host.resize_requests.size(), 1u);
  EXPECT_EQ(a.host.resize_requests[0], (std::pair<std::uint32_t, std::uint32_t>{2608, 796}));
  ASSERT_TRUE(a.gui->set_scale(a.plugin, 1.0));
  ASSERT_EQ(a.host.resize_requests.size(), 2u);
  EXPECT_EQ(a.host.resize_requests[1], (std::pair<std::uint32_t, std::uint32_t>{1304, 398}));
  a.ticks(2);
  int sw = 0, sh = 0;
  const auto shot = a.screenshot(sw, sh);
  EXPECT_GT(bitmap_match(shot, sw), 0.99) << "back at 100 %, the panel pixel for pixel";
  a.gui->destroy(a.plugin);
}

}  // namespace
}  // namespace fusko::test
