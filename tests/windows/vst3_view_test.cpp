// The editor of the real VST3 module as a Windows host opens it: the view in
// the host's HWND, run on the bridge's own timers while the host's thread
// dispatches messages (no run loop in Windows hosts), a drag reaching the
// host as edits, resized, and gone again on removal.
#include <windows.h>

#include <gtest/gtest.h>
#include <travesty/view.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_window.hpp"
#include "vst3_host.hpp"
#include "support/host_scales.hpp"

namespace fusko::test::windows {
namespace {

// IPlugFrame as Windows hosts give it: no run loop; a resize request is
// answered by resizing and telling the view.
class PlugFrame {
public:
  PlugFrame() : face_{&table, this} {}
  v3_plugin_frame** frame() { return reinterpret_cast<v3_plugin_frame**>(&face_); }
  int resizes = 0;

private:
  struct Face {
    const v3_plugin_frame_cpp* table;
    PlugFrame* self;
  };
  static PlugFrame& of(void* p) { return *static_cast<Face*>(p)->self; }
  static v3_result V3_API query(void* p, const v3_tuid iid, void** obj) {
    if (std::memcmp(iid, v3_funknown_iid, 16) == 0 || std::memcmp(iid, v3_plugin_frame_iid, 16) == 0) {
      *obj = p;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  static v3_result V3_API resize_view(void* p, v3_plugin_view** view, v3_view_rect* rect) {
    ++of(p).resizes;
    return v3_cpp_obj(view)->on_size(view, rect);
  }
  static constexpr v3_plugin_frame_cpp table = {{&query, &ref, &unref}, {&resize_view}};
  Face face_;
};

// IComponentHandler: the edits the controller reports, in order.
class ComponentHandler {
public:
  struct Edit {
    char kind;  // 'b'egin, 'p'erform, 'e'nd
    v3_param_id id;
    double value;
  };
  ComponentHandler() : face_{&table, this} {}
  v3_component_handler** handler() { return reinterpret_cast<v3_component_handler**>(&face_); }
  std::vector<Edit> edits;

private:
  struct Table {
    v3_funknown unknown;
    v3_component_handler handler;
  };
  struct Face {
    const Table* table;
    ComponentHandler* self;
  };
  static ComponentHandler& of(void* p) { return *static_cast<Face*>(p)->self; }
  static v3_result V3_API query(void* p, const v3_tuid iid, void** obj) {
    if (std::memcmp(iid, v3_funknown_iid, 16) == 0 || std::memcmp(iid, v3_component_handler_iid, 16) == 0) {
      *obj = p;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  static v3_result V3_API begin(void* p, v3_param_id id) {
    of(p).edits.push_back({'b', id, 0.0});
    return V3_OK;
  }
  static v3_result V3_API perform(void* p, v3_param_id id, double value) {
    of(p).edits.push_back({'p', id, value});
    return V3_OK;
  }
  static v3_result V3_API end(void* p, v3_param_id id) {
    of(p).edits.push_back({'e', id, 0.0});
    return V3_OK;
  }
  static v3_result V3_API restart(void*, int32_t) { return V3_OK; }
  static constexpr Table table = {{&query, &ref, &unref}, {&begin, &perform, &end, &restart}};
  Face face_;
};

// A parameter's host id: FNV-1a of its string id, 31 bits.
v3_param_id param_id(const char* id) {
  std::uint32_t h = 2166136261u;
  for (; *id != 0; ++id) h = (h ^ static_cast<unsigned char>(*id)) * 16777619u;
  return h & 0x7FFFFFFFu;
}

constexpr float panel_scale = 1304.0f / 229.9229f;  // panel units to pixels at 100 %
constexpr int top_bar = 30;
constexpr int frame_ms = 60;  // a few of the editor's frames

std::wstring wide(const char* s) {
  std::wstring out;
  for (; *s != 0; ++s) out += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return out;
}

// "ZELKPluginFUSKO_" in the COM order of a Windows class id.
constexpr std::uint8_t fusko_class_id[16] = {'K', 'L', 'E', 'Z', 'l', 'P', 'g', 'u',
                                             'i', 'n', 'F', 'U', 'S', 'K', 'O', '_'};

const Module& entered_module() {
  static Module m(wide(FUSKO_VST3_BUNDLE_MODULE));
  static const bool entered = m.loaded() && m.init();
  EXPECT_TRUE(entered);
  return m;
}

uint32_t release(v3_plugin_view** view) { return (*reinterpret_cast<v3_funknown**>(view))->unref(view); }

TEST(WindowsVst3View, EmbedsInTheHostsWindowDrawsOnItsOwnTimersResizesAndGoes) {
  Instance instance(entered_module(), fusko_class_id);
  ASSERT_TRUE(instance.ok());
  v3_edit_controller** controller = instance.controller();
  ASSERT_NE(controller, nullptr);
  v3_plugin_view** view = v3_cpp_obj(controller)->create_view(controller, "editor");
  ASSERT_NE(view, nullptr);
  v3_plugin_view* v = v3_cpp_obj(view);
  EXPECT_EQ(v->is_platform_type_supported(view, "HWND"), V3_OK);
  EXPECT_NE(v->is_platform_type_supported(view, "X11EmbedWindowID"), V3_OK) << "no X windows on Windows";
  v3_view_rect size{};
  ASSERT_EQ(v->get_size(view, &size), V3_OK);
  EXPECT_EQ(size.right - size.left, 1304);
  EXPECT_EQ(size.bottom - size.top, 398);
  EXPECT_EQ(v->can_resize(view), V3_OK);

  HostWindow parent(1304, 398);
  ASSERT_NE(parent.handle(), nullptr);
  PlugFrame frame;
  ASSERT_EQ(v->set_frame(view, frame.frame()), V3_OK);
  EXPECT_NE(v->attached(view, parent.handle(), "X11EmbedWindowID"), V3_OK);
  EXPECT_EQ(parent.child(), nullptr);
  ASSERT_EQ(v->attached(view, parent.handle(), "HWND"), V3_OK) << "no run loop needed";
  const HWND child = parent.child();
  ASSERT_NE(child, nullptr) << "a child window in the host's";
  EXPECT_EQ(GetParent(child), parent.handle());
  int w = 0, h = 0;
  ASSERT_TRUE(client_size(child, w, h));
  EXPECT_EQ(w, 1304);
  EXPECT_EQ(h, 398);

  // The editor takes its input only in the frames its timer runs, and the
  // bridge hands the edits on after each timer call: a drag that reaches the
  // host went through the system's timers. INPUT 50 points up: a quarter of
  // its range, 6 dB to 18 dB.
  ComponentHandler handler;
  ASSERT_EQ(v3_cpp_obj(controller)->set_component_handler(controller, handler.handler()), V3_OK);
  const int kx = static_cast<int>(20.0f * panel_scale), ky = top_bar + static_cast<int>(42.8f * panel_scale);
  drag(child, kx, ky, -50, 5, frame_ms);
  pump_messages(frame_ms);
  ASSERT_GE(handler.edits.size(), 3u) << "the gesture reached the component handler";
  const v3_param_id input = param_id("input");
  EXPECT_EQ(handler.edits.front().kind, 'b');
  EXPECT_EQ(handler.edits.back().kind, 'e');
  for (const auto& e : handler.edits) EXPECT_EQ(e.id, input);
  EXPECT_NEAR(handler.edits[handler.edits.size() - 2].value, (18.0 + 24.0) / 48.0, 1e-6) << "f32 storage of 48 dB";
  EXPECT_NEAR(v3_cpp_obj(controller)->get_parameter_normalised(controller, input), 0.875, 1e-6);

  // The host resizes to 80 %: the view says what it can take, then takes it.
  v3_view_rect r{0, 0, 1043, 324};
  ASSERT_EQ(v->check_size_constraint(view, &r), V3_OK);
  ASSERT_EQ(v->on_size(view, &r), V3_OK);
  pump_messages(100);
  ASSERT_TRUE(client_size(child, w, h));
  EXPECT_EQ(w, r.right - r.left);
  EXPECT_EQ(h, r.bottom - r.top);
  ASSERT_EQ(v->get_size(view, &size), V3_OK);
  EXPECT_EQ(size.right - size.left, w);
  EXPECT_EQ(size.bottom - size.top, h);

  ASSERT_EQ(v->removed(view), V3_OK);
  EXPECT_FALSE(IsWindow(child)) << "removal takes the child window away";
  EXPECT_EQ(parent.child(), nullptr);
  EXPECT_TRUE(IsWindow(parent.handle()));
  EXPECT_EQ(release(view), 0u);
  pump_messages(100);  // no timer of the gone editor may fire into it

  // And again: a new view opens in the same window and draws.
  view = v3_cpp_obj(controller)->create_view(controller, "editor");
  ASSERT_NE(view, nullptr);
  v = v3_cpp_obj(view);
  ASSERT_EQ(v->set_frame(view, frame.frame()), V3_OK);
  ASSERT_EQ(v->attached(view, parent.handle(), "HWND"), V3_OK);
  ASSERT_NE(parent.child(), nullptr);
  handler.edits.clear();
  drag(parent.child(), kx, ky - 50, 50, 5, frame_ms);  // back down to 6 dB
  pump_messages(frame_ms);
  ASSERT_GE(handler.edits.size(), 3u) << "the new editor runs too";
  EXPECT_NEAR(v3_cpp_obj(controller)->get_parameter_normalised(controller, input), 0.625, 1e-6);
  ASSERT_EQ(v->removed(view), V3_OK);
  EXPECT_EQ(release(view), 0u);
  EXPECT_EQ(frame.resizes, 0) << "the host's own resize is not asked back";
  ASSERT_EQ(v3_cpp_obj(controller)->set_component_handler(controller, nullptr), V3_OK);
}

// Windows hosts tell the view the screen's scale (IPlugViewContentScaleSupport);
// the view's sizes are the system's pixels.
TEST(WindowsVst3View, TheHostsContentScaleSetsTheSizeAndTheWindowFollows) {
  Instance instance(entered_module(), fusko_class_id);
  ASSERT_TRUE(instance.ok());
  v3_edit_controller** controller = instance.controller();
  ASSERT_NE(controller, nullptr);
  v3_plugin_view** view = v3_cpp_obj(controller)->create_view(controller, "editor");
  ASSERT_NE(view, nullptr);
  v3_plugin_view* v = v3_cpp_obj(view);
  void* obj = nullptr;
  ASSERT_EQ((*reinterpret_cast<v3_funknown**>(view))->query_interface(view, v3_plugin_view_content_scale_iid, &obj),
            V3_OK);
  auto** scale = static_cast<v3_plugin_view_content_scale**>(obj);
  for (const HostScaleCase& c : host_scale_cases) {
    SCOPED_TRACE(c.scale);
    ASSERT_EQ(v3_cpp_obj(scale)->set_content_scale_factor(scale, static_cast<float>(c.scale)), V3_OK);
    v3_view_rect size{};
    ASSERT_EQ(v->get_size(view, &size), V3_OK);
    EXPECT_EQ(static_cast<std::uint32_t>(size.right - size.left), c.width);
    EXPECT_EQ(static_cast<std::uint32_t>(size.bottom - size.top), c.height);
  }

  // Attached at 200 %: the window has the scaled size, a knob's travel is in
  // points (100 pixels up are 50 points, 6 dB to 18 dB), and 100 % again asks
  // the frame for 1304 x 398.
  ASSERT_EQ(v3_cpp_obj(scale)->set_content_scale_factor(scale, 2.0f), V3_OK);
  HostWindow parent(2608, 796);
  PlugFrame frame;
  ASSERT_EQ(v->set_frame(view, frame.frame()), V3_OK);
  ASSERT_EQ(v->attached(view, parent.handle(), "HWND"), V3_OK);
  const HWND child = parent.child();
  ASSERT_NE(child, nullptr);
  int w = 0, h = 0;
  ASSERT_TRUE(client_size(child, w, h));
  EXPECT_EQ(w, 2608);
  EXPECT_EQ(h, 796);
  const int kx = static_cast<int>(2.0f * 20.0f * panel_scale), ky = 2 * top_bar + static_cast<int>(2.0f * 42.8f * panel_scale);
  drag(child, kx, ky, -100, 5, frame_ms);
  pump_messages(frame_ms);
  EXPECT_NEAR(v3_cpp_obj(controller)->get_parameter_normalised(controller, param_id("input")), 0.875, 1e-6);
  ASSERT_EQ(v3_cpp_obj(scale)->set_content_scale_factor(scale, 1.0f), V3_OK);
  EXPECT_EQ(frame.resizes, 1) << "the new size is asked of the frame";
  pump_messages(100);
  ASSERT_TRUE(client_size(child, w, h));
  EXPECT_EQ(w, 1304);
  EXPECT_EQ(h, 398);

  ASSERT_EQ(v->removed(view), V3_OK);
  (*reinterpret_cast<v3_funknown**>(scale))->unref(scale);
  EXPECT_EQ(release(view), 0u);
}

}  // namespace
}  // namespace fusko::test::windows
