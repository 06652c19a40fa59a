// The preset bar and the scale setting of the built FUSKO.clap, loaded as a
// host loads it: what the bar shows survives the host destroying and
// re-creating the gui, and a scale choice reaches the host as a resize
// request and the saved state as the editor size.
#include <clap/entry.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "top_bar_fixture.hpp"

namespace fusko::test {
namespace {

// Just what the gui needs of a host: a timer, resize requests (recorded and
// granted), parameter flushes and the main thread.
struct Host {
  clap_host_t clap{};
  std::vector<clap_id> timers;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resize_requests;

  clap_host_timer_support_t timer_ext{
      [](const clap_host_t* h, std::uint32_t, clap_id* id) {
        auto& t = static_cast<Host*>(h->host_data)->timers;
        *id = static_cast<clap_id>(t.size() + 100);
        t.push_back(*id);
        return true;
      },
      [](const clap_host_t* h, clap_id id) {
        auto& t = static_cast<Host*>(h->host_data)->timers;
        std::erase(t, id);
        return true;
      }};
  clap_host_gui_t gui_ext{[](const clap_host_t*) {},
                          [](const clap_host_t* h, std::uint32_t w, std::uint32_t hh) {
                            static_cast<Host*>(h->host_data)->resize_requests.emplace_back(w, hh);
                            return true;
                          },
                          [](const clap_host_t*) { return false; }, [](const clap_host_t*) { return false; },
                          [](const clap_host_t*, bool) {}};
  clap_host_params_t params_ext{[](const clap_host_t*, clap_param_rescan_flags) {},
                                [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                [](const clap_host_t*) {}};
  clap_host_thread_check_t thread_ext{[](const clap_host_t*) { return true; },
                                      [](const clap_host_t*) { return false; }};

  Host() {
    clap.clap_version = CLAP_VERSION_INIT;
    clap.host_data = this;
    clap.name = "fusko top bar test";
    clap.vendor = clap.url = clap.version = "";
    clap.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
      auto* self = static_cast<Host*>(h->host_data);
      if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &self->timer_ext;
      if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &self->gui_ext;
      if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self->params_ext;
      if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &self->thread_ext;
      return nullptr;
    };
    clap.request_restart = clap.request_process = clap.request_callback = [](const clap_host_t*) {};
  }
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

struct Plugin {
  Host host;
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_gui_t* gui = nullptr;
  const clap_plugin_timer_support_t* timer = nullptr;
  std::unique_ptr<HostWindow> window;

  explicit Plugin(const Module& m) {
    if (m.factory() == nullptr) return;
    plugin = m.factory()->create_plugin(m.factory(), &host.clap, "example.zelk.fusko");
    if (plugin == nullptr || !plugin->init(plugin)) return;
    gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    timer = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
  }
  ~Plugin() {
    if (plugin != nullptr) plugin->destroy(plugin);
  }
  bool open() {
    if (gui == nullptr || !gui->create(plugin, CLAP_WINDOW_API_X11, false)) return false;
    std::uint32_t w = 0, h = 0;
    if (!gui->get_size(plugin, &w, &h)) return false;
    window = std::make_unique<HostWindow>(static_cast<int>(w), static_cast<int>(h));
    clap_window_t parent{};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window->window();
    return gui->set_parent(plugin, &parent) && gui->show(plugin);
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i)
      for (const clap_id id : std::vector(host.timers)) timer->on_timer(plugin, id);
  }
  void click(float x, float y, int button = 1) {
    Pointer p(window->display(), window->child());
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    p.move(ix, iy);
    ticks(1);
    p.press(button, ix, iy);
    ticks(1);
    p.release(button, ix, iy);
    ticks(1);
    p.move(600, 300);  // away, so that nothing is hovered in the next pictures
    ticks(20);
  }
  // The top bar's 30 rows as the host window shows them.
  std::vector<std::uint8_t> bar() const {
    int w = 0, h = 0;
    auto shot = window->screenshot(w, h);
    shot.resize(static_cast<std::size_t>(w) * 30 * 4);
    return shot;
  }
  std::string state() const {
    const auto* ext = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    std::string bytes;
    clap_ostream_t out{&bytes, [](const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t {
                         static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(data), size);
                         return static_cast<std::int64_t>(size);
                       }};
    return ext != nullptr && ext->save(plugin, &out) ? bytes : std::string();
  }
};

TEST(EditorClapTopBar, TheBarOutlivesTheGuiAndTheScaleReachesTheHostAndTheState) {
  XServer::get();
  TempDataFolder data;
  data.write_preset("Drums", "kick", "");
  // Where the controls are: the same editor in this process lays them out alike.
  float save_as_x = 0, save_as_y = 0, eighty_x = 0, eighty_y = 0;
  constexpr float menu_x = 300.0f, menu_y = 250.0f;
  {
    EditorHarness layout;
    ASSERT_NE(spot(layout, "save-as"), nullptr);
    save_as_x = spot(layout, "save-as")->centre().x;
    save_as_y = spot(layout, "save-as")->centre().y;
    click_at(layout, menu_x, menu_y, 3);
    ASSERT_NE(spot(layout, "menu:80 %"), nullptr);
    eighty_x = spot(layout, "menu:80 %")->centre().x;
    eighty_y = spot(layout, "menu:80 %")->centre().y;
  }

  Module module;
  ASSERT_NE(module.factory(), nullptr);
  Plugin a(module);
  ASSERT_NE(a.gui, nullptr);
  ASSERT_TRUE(a.open());
  a.ticks(3);
  const auto browsing = a.bar();
  a.click(save_as_x, save_as_y);
  const auto dialog = a.bar();
  EXPECT_NE(dialog, browsing) << "Save as\u2026 opened the save dialog";

  a.gui->destroy(a.plugin);
  ASSERT_TRUE(a.open()) << "a new editor object for the same instance";
  a.ticks(3);
  EXPECT_EQ(a.bar(), dialog) << "the dialog, its texts and the status are still there";

  Plugin b(module);
  ASSERT_TRUE(b.open());
  b.ticks(3);
  EXPECT_EQ(b.bar(), browsing) << "another instance has a browser of its own";
  b.gui->destroy(b.plugin);

  a.click(menu_x, menu_y, 3);
  a.click(eighty_x, eighty_y);
  ASSERT_EQ(a.host.resize_requests.size(), 1u);
  EXPECT_EQ(a.host.resize_requests[0], (std::pair<std::uint32_t, std::uint32_t>{1043, 324}));
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(a.gui->get_size(a.plugin, &w, &h));
  EXPECT_EQ(w, 1043u) << "the host granted it: the editor took the size";
  EXPECT_EQ(h, 324u);
  // The size first, as every build reads it; the chosen entry after it.
  EXPECT_NE(a.state().find(R"("editor-state":"{\"size\":[1043,324],\"scale\":80}")"), std::string::npos)
      << a.state().substr(8);
  a.gui->destroy(a.plugin);
}

}  // namespace
}  // namespace fusko::test
