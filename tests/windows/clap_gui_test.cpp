// The editor of FUSKO.clap as a Windows CLAP host opens it: the Win32
// window API, a child of the host's HWND, run on the host's timer or, for a
// host without one, on the main-thread callbacks it asks for (a drag changes
// a parameter), resized, and its window and timer gone again when destroyed.
#include <windows.h>

#include <clap/entry.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "host_window.hpp"
#include "support/host_scales.hpp"

namespace fusko::test::windows {
namespace {

// A CLAP host with or without timer support; its timers and the callbacks
// asked of it are served by the test while it dispatches messages.
class TimerHost {
public:
  explicit TimerHost(bool with_timers) : timers_on_(with_timers) {
    host_.clap_version = CLAP_VERSION_INIT;
    host_.host_data = this;
    host_.name = "windows test host";
    host_.vendor = "";
    host_.url = "";
    host_.version = "1";
    host_.get_extension = &extension;
    host_.request_restart = [](const clap_host_t*) {};
    host_.request_process = [](const clap_host_t*) {};
    host_.request_callback = [](const clap_host_t* h) { of(h).callback_asked = true; };
  }
  const clap_host_t* host() const { return &host_; }
  std::vector<clap_id> timers;
  std::uint32_t period_ms = 0;
  mutable std::atomic<bool> callback_asked{false};  // asked from any thread

private:
  static TimerHost& of(const clap_host_t* h) { return *static_cast<TimerHost*>(h->host_data); }
  static const void* extension(const clap_host_t* h, const char* name) {
    static const clap_host_timer_support_t support = {
        [](const clap_host_t* host, std::uint32_t period, clap_id* out) {
          TimerHost& self = of(host);
          *out = self.next_++;
          self.timers.push_back(*out);
          self.period_ms = period;
          return true;
        },
        [](const clap_host_t* host, clap_id timer) {
          auto& t = of(host).timers;
          const auto it = std::find(t.begin(), t.end(), timer);
          if (it == t.end()) return false;
          t.erase(it);
          return true;
        },
    };
    return of(h).timers_on_ && std::strcmp(name, CLAP_EXT_TIMER_SUPPORT) == 0 ? &support : nullptr;
  }
  clap_host_t host_{};
  bool timers_on_;
  clap_id next_ = 7;
};

struct ClapModule {
  HMODULE handle = nullptr;
  const clap_plugin_entry_t* entry = nullptr;
  const clap_plugin_factory_t* factory = nullptr;

  ClapModule() {
    const std::string path = FUSKO_CLAP_MODULE;
    handle = LoadLibraryW(std::wstring(path.begin(), path.end()).c_str());
    if (handle == nullptr) return;
    entry = reinterpret_cast<const clap_plugin_entry_t*>(GetProcAddress(handle, "clap_entry"));
    if (entry == nullptr || !entry->init(path.c_str())) {
      entry = nullptr;
      return;
    }
    factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  }
  ~ClapModule() {
    if (entry != nullptr) entry->deinit();
    if (handle != nullptr) FreeLibrary(handle);
  }
};

struct Plugin {
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_gui_t* gui = nullptr;
  const clap_plugin_timer_support_t* timer = nullptr;
  const clap_plugin_params_t* params = nullptr;

  Plugin(const ClapModule& m, const TimerHost& host) {
    if (m.factory == nullptr) return;
    plugin = m.factory->create_plugin(m.factory, host.host(), "example.zelk.fusko");
    if (plugin == nullptr) return;
    if (!plugin->init(plugin)) {
      plugin->destroy(plugin);
      plugin = nullptr;
      return;
    }
    gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    timer = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  }
  ~Plugin() {
    if (plugin != nullptr) plugin->destroy(plugin);
  }
};

// Fires the host's timers at their period, and calls back when asked, while dispatching messages.
void run_timers(const Plugin& p, const TimerHost& host, int ms) {
  const int step = static_cast<int>(std::max<std::uint32_t>(host.period_ms, 1));
  for (int t = 0; t < ms; t += step) {
    for (const clap_id id : std::vector<clap_id>(host.timers)) p.timer->on_timer(p.plugin, id);
    if (host.callback_asked.exchange(false)) p.plugin->on_main_thread(p.plugin);
    pump_messages(step);
  }
}

// A drag as host_window.hpp's, with the host's timer fired between events.
void drag_on_timer(const Plugin& p, const TimerHost& host, HWND window, int x, int y, int dy, int steps) {
  auto at = [](int px, int py) { return static_cast<LPARAM>(MAKELPARAM(px, py)); };
  constexpr int frame_ms = 60;
  PostMessageW(window, WM_MOUSEMOVE, 0, at(x, y));
  run_timers(p, host, frame_ms);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at(x, y));
  run_timers(p, host, frame_ms);
  for (int i = 1; i <= steps; ++i) {
    PostMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, at(x, y + dy * i / steps));
    run_timers(p, host, frame_ms);
  }
  PostMessageW(window, WM_LBUTTONUP, 0, at(x, y + dy));
  run_timers(p, host, frame_ms);
}

// The editor made a child of the host's window and shown.
bool embed(const Plugin& p, const HostWindow& parent) {
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_WIN32;
  window.win32 = parent.handle();
  return p.gui->set_parent(p.plugin, &window) && p.gui->show(p.plugin);
}

// A parameter's id: FNV-1a of its string id, 31 bits.
clap_id param_id(const char* id) {
  std::uint32_t h = 2166136261u;
  for (; *id != 0; ++id) h = (h ^ static_cast<unsigned char>(*id)) * 16777619u;
  return h & 0x7FFFFFFFu;
}

// A host that has no timer to offer (a scanner's, say) still gets the editor
// it was told of, drawn on the main-thread callbacks the editor asks for.
TEST(WindowsClapGui, WithoutTheHostsTimerTheEditorRunsOnCallbacks) {
  const ClapModule m;
  ASSERT_NE(m.factory, nullptr);
  const TimerHost host(false);
  const Plugin p(m, host);
  ASSERT_NE(p.gui, nullptr);
  EXPECT_TRUE(p.gui->is_api_supported(p.plugin, CLAP_WINDOW_API_WIN32, false)) << "the preferred api";
  ASSERT_TRUE(p.gui->create(p.plugin, CLAP_WINDOW_API_WIN32, false));
  HostWindow parent(1304, 398);
  ASSERT_NE(parent.handle(), nullptr);
  ASSERT_TRUE(embed(p, parent));
  EXPECT_TRUE(host.timers.empty());
  const HWND child = parent.child();
  ASSERT_NE(child, nullptr);
  run_timers(p, host, 100);
  const float panel_scale = 1304.0f / 229.9229f;  // panel units to pixels at 100 %
  drag_on_timer(p, host, child, static_cast<int>(20.0f * panel_scale), 30 + static_cast<int>(42.8f * panel_scale), -50, 5);
  double after = 0.0;
  ASSERT_TRUE(p.params->get_value(p.plugin, param_id("input"), &after));
  EXPECT_NEAR(after, 18.0, 1e-5) << "the drag was seen: frames ran without a timer";
  p.gui->destroy(p.plugin);
  EXPECT_FALSE(IsWindow(child));
}

TEST(WindowsClapGui, EmbedsInTheHostsWindowDrawsOnItsTimerAndGoes) {
  const ClapModule m;
  ASSERT_NE(m.factory, nullptr);
  TimerHost host(true);
  const Plugin p(m, host);
  ASSERT_NE(p.gui, nullptr);
  ASSERT_NE(p.timer, nullptr);
  struct Case {
    const char* fact;
    const char* api;
    bool floating;
    bool supported;
  };
  const Case cases[] = {
      {"embedding in a Win32 window is the system's way", CLAP_WINDOW_API_WIN32, false, true},
      {"no floating window", CLAP_WINDOW_API_WIN32, true, false},
      {"no X windows on Windows", CLAP_WINDOW_API_X11, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(p.gui->is_api_supported(p.plugin, c.api, c.floating), c.supported);
  }
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(p.gui->get_preferred_api(p.plugin, &api, &floating));
  EXPECT_STREQ(api, CLAP_WINDOW_API_WIN32);
  EXPECT_FALSE(floating);

  ASSERT_TRUE(p.gui->create(p.plugin, CLAP_WINDOW_API_WIN32, false));
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(p.gui->get_size(p.plugin, &w, &h));
  EXPECT_EQ(w, 1304u);
  EXPECT_EQ(h, 398u);
  HostWindow parent(static_cast<int>(w), static_cast<int>(h));
  ASSERT_NE(parent.handle(), nullptr);
  ASSERT_TRUE(embed(p, parent));
  EXPECT_EQ(host.timers.size(), 1u) << "the editor's timer";
  const HWND child = parent.child();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent.handle());

  // The editor takes its input only in the frames its timer runs: INPUT
  // dragged 50 points up, a quarter of its range, from 6 dB to 18 dB.
  ASSERT_NE(p.params, nullptr);
  double before = 0.0, after = 0.0;
  ASSERT_TRUE(p.params->get_value(p.plugin, param_id("input"), &before));
  EXPECT_DOUBLE_EQ(before, 6.0);
  run_timers(p, host, 100);
  const float panel_scale = 1304.0f / 229.9229f;  // panel units to pixels at 100 %
  drag_on_timer(p, host, child, static_cast<int>(20.0f * panel_scale), 30 + static_cast<int>(42.8f * panel_scale), -50, 5);
  ASSERT_TRUE(p.params->get_value(p.plugin, param_id("input"), &after));
  EXPECT_NEAR(after, 18.0, 1e-5) << "f32 storage of the value";

  // Half the size, as a host asks after adjusting.
  w = 652;
  h = 199;
  ASSERT_TRUE(p.gui->adjust_size(p.plugin, &w, &h));
  ASSERT_TRUE(p.gui->set_size(p.plugin, w, h));
  run_timers(p, host, 50);
  int cw = 0, ch = 0;
  ASSERT_TRUE(client_size(child, cw, ch));
  EXPECT_EQ(static_cast<std::uint32_t>(cw), w);
  EXPECT_EQ(static_cast<std::uint32_t>(ch), h);

  p.gui->hide(p.plugin);
  p.gui->destroy(p.plugin);
  EXPECT_TRUE(host.timers.empty()) << "its timer is given back";
  EXPECT_FALSE(IsWindow(child));
  EXPECT_TRUE(IsWindow(parent.handle()));
}

// CLAP works in the system's pixels on Windows: set_scale multiplies the
// editor's points, and the window follows.
TEST(WindowsClapGui, SetScaleSizesTheEditorInTheSystemsPixels) {
  const ClapModule m;
  ASSERT_NE(m.factory, nullptr);
  TimerHost host(true);
  const Plugin p(m, host);
  ASSERT_NE(p.gui, nullptr);
  ASSERT_TRUE(p.gui->create(p.plugin, CLAP_WINDOW_API_WIN32, false));
  for (const HostScaleCase& c : host_scale_cases) {
    SCOPED_TRACE(c.scale);
    ASSERT_TRUE(p.gui->set_scale(p.plugin, c.scale));
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(p.gui->get_size(p.plugin, &w, &h));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }

  ASSERT_TRUE(p.gui->set_scale(p.plugin, 1.5));
  HostWindow parent(1956, 597);
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_WIN32;
  window.win32 = parent.handle();
  ASSERT_TRUE(p.gui->set_parent(p.plugin, &window));
  ASSERT_TRUE(p.gui->show(p.plugin));
  const HWND child = parent.child();
  ASSERT_NE(child, nullptr);
  int cw = 0, ch = 0;
  ASSERT_TRUE(client_size(child, cw, ch));
  EXPECT_EQ(cw, 1956);
  EXPECT_EQ(ch, 597);
  // INPUT 75 pixels up at 150 %: 50 points, a quarter of its range.
  run_timers(p, host, 100);
  const float panel_scale = 1.5f * 1304.0f / 229.9229f;
  drag_on_timer(p, host, child, static_cast<int>(20.0f * panel_scale), 45 + static_cast<int>(42.8f * panel_scale), -75, 5);
  double after = 0.0;
  ASSERT_TRUE(p.params->get_value(p.plugin, param_id("input"), &after));
  EXPECT_NEAR(after, 18.0, 1e-5);
  ASSERT_TRUE(p.gui->set_scale(p.plugin, 1.0));
  run_timers(p, host, 50);
  ASSERT_TRUE(client_size(child, cw, ch));
  EXPECT_EQ(cw, 1304);
  EXPECT_EQ(ch, 398);
  p.gui->destroy(p.plugin);
}

// The system's DPI: 96 is 100 %.
int system_dpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// With no word from the host the editor takes its own window's DPI (per
// monitor): on a system at 150 % it opens, and asks, for 1956 x 597.
// scripts/test-windows runs this again in a Wine prefix set to 144 dpi.
TEST(WindowsClapGui, TakesItsWindowsDpiWhenTheHostSaysNothing) {
  if (system_dpi() == 96) GTEST_SKIP() << "the system is at 100 %: nothing to follow";
  ASSERT_EQ(system_dpi(), 144) << "the prefix the script sets up";
  const ClapModule m;
  ASSERT_NE(m.factory, nullptr);
  TimerHost host(true);
  const Plugin p(m, host);
  ASSERT_TRUE(p.gui->create(p.plugin, CLAP_WINDOW_API_WIN32, false));
  HostWindow parent(1956, 597);
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_WIN32;
  window.win32 = parent.handle();
  ASSERT_TRUE(p.gui->set_parent(p.plugin, &window));
  ASSERT_TRUE(p.gui->show(p.plugin));
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(p.gui->get_size(p.plugin, &w, &h));
  EXPECT_EQ(w, 1956u);
  EXPECT_EQ(h, 597u);
  int cw = 0, ch = 0;
  ASSERT_TRUE(client_size(parent.child(), cw, ch));
  EXPECT_EQ(cw, 1956);
  EXPECT_EQ(ch, 597);
  // The host's word wins over the system's.
  ASSERT_TRUE(p.gui->set_scale(p.plugin, 1.0));
  ASSERT_TRUE(p.gui->get_size(p.plugin, &w, &h));
  EXPECT_EQ(w, 1304u);
  EXPECT_EQ(h, 398u);
  p.gui->destroy(p.plugin);
}

}  // namespace
}  // namespace fusko::test::windows
