// The editor as a VST3 plug-in view in a host's X11 window under a private
// Xvfb: embedded on attach, driven by the host's run loop (from the plug
// frame, or from the host context when it offers one), resized, edits
// reaching the component handler, and gone again on removal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vst3_fixture.hpp"
#include "x_display.hpp"
#include "support/host_scales.hpp"

#if FUSKO_SANITIZE
// Mesa's software OpenGL driver leaves allocations behind and is unloaded
// before the leak checker could name it; the bridge's own leaks are checked
// by vst3_tests, which draws nothing.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return 1; }
#endif

namespace fusko::test::vst3 {
namespace {

// IPlugFrame, offering its own run loop; it answers a resize request as a
// host does, by resizing and telling the view.
class PlugFrame {
public:
  explicit PlugFrame(RunLoop* loop) : face_{&table, this}, loop_(loop) {}
  v3_plugin_frame** frame() { return reinterpret_cast<v3_plugin_frame**>(&face_); }
  std::vector<v3_view_rect> resizes;

private:
  static v3_result V3_API query(void* p, const v3_tuid iid, void** obj) {
    PlugFrame& f = self_of<PlugFrame>(p);
    if (std::memcmp(iid, v3_funknown_iid, 16) == 0 || std::memcmp(iid, v3_plugin_frame_iid, 16) == 0) {
      *obj = p;
      return V3_OK;
    }
    if (std::memcmp(iid, v3_run_loop_iid, 16) == 0 && f.loop_ != nullptr) {
      *obj = f.loop_->unknown();
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  static v3_result V3_API resize_view(void* p, v3_plugin_view** view, v3_view_rect* rect) {
    self_of<PlugFrame>(p).resizes.push_back(*rect);
    return v3_cpp_obj(view)->on_size(view, rect);
  }
  static constexpr v3_plugin_frame_cpp table = {{&query, &ref, &unref}, {&resize_view}};
  Iface<PlugFrame> face_;
  RunLoop* loop_;
};

struct ViewRef {
  v3_plugin_view** view;
  v3_plugin_view* t() const { return v3_cpp_obj(view); }
};

// Attaches the view to the host window as an X11 host does.
v3_result attach_to(const ViewRef& v, const ParentWindow& parent) {
  return v.t()->attached(v.view, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent.window())),
                         "X11EmbedWindowID");
}

constexpr float panel_scale = 1304.0f / 229.9229f;  // panel units to pixels at 100 %
constexpr int top_bar = 30;

TEST(Vst3View, EmbedsInTheHostWindowOnTheFramesRunLoopAndLeavesNothingBehind) {
  XServer::get();
  HostApplication app;  // no run loop of its own
  Instance inst(app.unknown());
  ComponentHandler handler;
  ASSERT_EQ(inst.ctrl()->set_component_handler(inst.controller, handler.handler()), V3_OK);

  ViewRef v{inst.ctrl()->create_view(inst.controller, "editor")};
  ASSERT_NE(v.view, nullptr);
  EXPECT_EQ(inst.ctrl()->create_view(inst.controller, "editor"), nullptr) << "one view at a time";
  EXPECT_EQ(v.t()->is_platform_type_supported(v.view, "X11EmbedWindowID"), V3_OK);
  EXPECT_NE(v.t()->is_platform_type_supported(v.view, "HWND"), V3_OK);
  v3_view_rect size{};
  ASSERT_EQ(v.t()->get_size(v.view, &size), V3_OK);
  EXPECT_EQ(size.right - size.left, 1304);
  EXPECT_EQ(size.bottom - size.top, 398);
  EXPECT_EQ(v.t()->can_resize(v.view), V3_OK);

  ParentWindow parent(1304, 398);
  void* parent_id = reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent.window()));
  EXPECT_NE(v.t()->attached(v.view, parent_id, "X11EmbedWindowID"), V3_OK) << "no run loop yet: nothing would draw";
  EXPECT_EQ(parent.child(), 0u);

  RunLoop loop;
  PlugFrame frame(&loop);
  ASSERT_EQ(v.t()->set_frame(v.view, frame.frame()), V3_OK);
  EXPECT_NE(v.t()->attached(v.view, parent_id, "HWND"), V3_OK);
  ASSERT_EQ(v.t()->attached(v.view, parent_id, "X11EmbedWindowID"), V3_OK);
  EXPECT_EQ(loop.timers(), 2u) << "the editor's timer and the bridge's own";
  EXPECT_EQ(loop.fds(), 1u) << "the editor's X connection";
  const Window child = parent.child();
  ASSERT_NE(child, 0u) << "a child window under the host's";
  // The SDK's own editor host refuses a child without it.
  const auto xembed = xembed_info(parent.display(), child);
  ASSERT_TRUE(xembed.has_value()) << "_XEMBED_INFO";
  EXPECT_EQ(xembed->version, 0u);
  EXPECT_EQ(xembed->flags, 1u) << "XEMBED_MAPPED";
  int w = 0, h = 0;
  ASSERT_TRUE(parent.size_of(child, w, h));
  EXPECT_EQ(w, 1304);
  EXPECT_EQ(h, 398);
  for (int i = 0; i < 3; ++i) loop.run_once();
  EXPECT_GT(parent.lit_pixels(1304, 398), 1304L * 398L / 16 / 2) << "the panel is drawn into the host's window";

  // Drag INPUT 50 points up: a quarter of its range, 6 dB to 18 dB.
  const int kx = static_cast<int>(20.0f * panel_scale), ky = top_bar + static_cast<int>(42.8f * panel_scale);
  parent.move(child, kx, ky, false);
  loop.run_once();
  parent.press(child, kx, ky);
  loop.run_once();
  for (int i = 1; i <= 5; ++i) {
    parent.move(child, kx, ky - 10 * i, true);
    loop.run_once();
  }
  parent.release(child, kx, ky - 50);
  loop.run_once();
  ASSERT_GE(handler.edits.size(), 3u) << "the gesture reached the component handler";
  const std::uint32_t input = param_id("input");
  EXPECT_EQ(handler.edits.front().kind, 'b');
  EXPECT_EQ(handler.edits.back().kind, 'e');
  for (const auto& e : handler.edits) EXPECT_EQ(e.id, input);
  for (std::size_t i = 1; i + 1 < handler.edits.size(); ++i) EXPECT_EQ(handler.edits[i].kind, 'p');
  EXPECT_NEAR(handler.edits[handler.edits.size() - 2].value, (18.0 + 24.0) / 48.0, 1e-6) << "f32 storage of 48 dB";
  EXPECT_NEAR(inst.normalised("input"), 0.875, 1e-6);

  // The host resizes to 80 %: the view says what it can take, then takes it.
  v3_view_rect r{0, 0, 1043, 324};
  ASSERT_EQ(v.t()->check_size_constraint(v.view, &r), V3_OK);
  ASSERT_EQ(v.t()->on_size(v.view, &r), V3_OK);
  loop.run_once();
  ASSERT_TRUE(parent.size_of(child, w, h));
  EXPECT_EQ(w, r.right - r.left);
  EXPECT_EQ(h, r.bottom - r.top);
  ASSERT_EQ(v.t()->get_size(v.view, &size), V3_OK);
  EXPECT_EQ(size.right - size.left, w);

  ASSERT_EQ(v.t()->removed(v.view), V3_OK);
  EXPECT_EQ(parent.child(), 0u) << "removal takes the child window away";
  EXPECT_EQ(loop.timers(), 1u) << "the editor's timer is gone";
  EXPECT_EQ(loop.fds(), 0u) << "and its descriptor watch";
  EXPECT_EQ(unknown(v.view)->unref(v.view), 0u);
  EXPECT_EQ(loop.timers(), 0u) << "nothing stays on the frame's loop once the view is gone";

  // And again: a new view opens in the same window.
  ViewRef again{inst.ctrl()->create_view(inst.controller, "editor")};
  ASSERT_NE(again.view, nullptr);
  ASSERT_EQ(again.t()->set_frame(again.view, frame.frame()), V3_OK);
  ASSERT_EQ(again.t()->attached(again.view, parent_id, "X11EmbedWindowID"), V3_OK);
  loop.run_once();
  EXPECT_NE(parent.child(), 0u);
  ASSERT_EQ(again.t()->removed(again.view), V3_OK);
  EXPECT_EQ(unknown(again.view)->unref(again.view), 0u);
  ASSERT_EQ(inst.ctrl()->set_component_handler(inst.controller, nullptr), V3_OK);
}

// A host context that offers a run loop carries the bridge's timer from the
// start, editor or none, and the editor's own timer too.
TEST(Vst3View, TheHostContextsRunLoopServesWhileTheEditorIsClosed) {
  XServer::get();
  RunLoop context_loop;
  HostApplication app(&context_loop);
  {
    Instance inst(app.unknown());
    EXPECT_EQ(context_loop.timers(), 1u) << "the bridge's timer, without any view";
    ViewRef v{inst.ctrl()->create_view(inst.controller, "editor")};
    ASSERT_NE(v.view, nullptr);
    RunLoop frame_loop;
    PlugFrame frame(&frame_loop);
    ParentWindow parent(1304, 398);
    ASSERT_EQ(v.t()->set_frame(v.view, frame.frame()), V3_OK);
    ASSERT_EQ(attach_to(v, parent), V3_OK);
    EXPECT_EQ(context_loop.timers(), 2u);
    EXPECT_EQ(frame_loop.timers(), 0u);
    context_loop.run_once();
    ASSERT_EQ(v.t()->removed(v.view), V3_OK);
    EXPECT_EQ(unknown(v.view)->unref(v.view), 0u);
    EXPECT_EQ(context_loop.timers(), 1u) << "the bridge's timer stays";
  }
  EXPECT_EQ(context_loop.timers(), 0u) << "and goes with the instance";
  EXPECT_EQ(app.refs(), 0) << "the host context is let go";
}

// The content scale a Windows host sets (IPlugViewContentScaleSupport, found
// through the view's query_interface): sizes in pixels follow it before the
// view is attached, and an attached view asks its frame for the new size.
TEST(Vst3View, TheHostsContentScaleSetsTheSize) {
  XServer::get();
  HostApplication app;
  Instance inst(app.unknown());
  ViewRef v{inst.ctrl()->create_view(inst.controller, "editor")};
  ASSERT_NE(v.view, nullptr);
  void* obj = nullptr;
  ASSERT_EQ(unknown(v.view)->query_interface(v.view, v3_plugin_view_content_scale_iid, &obj), V3_OK);
  auto** scale = static_cast<v3_plugin_view_content_scale**>(obj);
  ASSERT_NE(scale, nullptr);
  void* back = nullptr;
  ASSERT_EQ(unknown(scale)->query_interface(scale, v3_plugin_view_iid, &back), V3_OK);
  EXPECT_EQ(back, static_cast<void*>(v.view)) << "the same object behind both interfaces";
  unknown(back)->unref(back);

  for (const HostScaleCase& c : host_scale_cases) {
    SCOPED_TRACE(c.scale);
    ASSERT_EQ(v3_cpp_obj(scale)->set_content_scale_factor(scale, static_cast<float>(c.scale)), V3_OK);
    v3_view_rect size{};
    ASSERT_EQ(v.t()->get_size(v.view, &size), V3_OK);
    EXPECT_EQ(static_cast<std::uint32_t>(size.right - size.left), c.width);
    EXPECT_EQ(static_cast<std::uint32_t>(size.bottom - size.top), c.height);
  }
  EXPECT_NE(v3_cpp_obj(scale)->set_content_scale_factor(scale, 0.0f), V3_OK) << "no scale of nothing";

  // Attached: a new factor reaches the frame as a resize, and the window takes it.
  RunLoop loop;
  PlugFrame frame(&loop);
  ParentWindow parent(1304, 398);
  ASSERT_EQ(v.t()->set_frame(v.view, frame.frame()), V3_OK);
  ASSERT_EQ(attach_to(v, parent), V3_OK);
  ASSERT_EQ(v3_cpp_obj(scale)->set_content_scale_factor(scale, 2.0f), V3_OK);
  ASSERT_EQ(frame.resizes.size(), 1u);
  EXPECT_EQ(frame.resizes[0].right - frame.resizes[0].left, 2608);
  EXPECT_EQ(frame.resizes[0].bottom - frame.resizes[0].top, 796);
  loop.run_once();
  int w = 0, h = 0;
  ASSERT_TRUE(parent.size_of(parent.child(), w, h));
  EXPECT_EQ(w, 2608);
  EXPECT_EQ(h, 796);
  ASSERT_EQ(v3_cpp_obj(scale)->set_content_scale_factor(scale, 1.0f), V3_OK);
  loop.run_once();
  ASSERT_TRUE(parent.size_of(parent.child(), w, h));
  EXPECT_EQ(w, 1304);
  EXPECT_EQ(h, 398);

  ASSERT_EQ(v.t()->removed(v.view), V3_OK);
  EXPECT_EQ(unknown(scale)->unref(scale), 1u) << "the view's own reference remains";
  EXPECT_EQ(unknown(v.view)->unref(v.view), 0u);
}

}  // namespace
}  // namespace fusko::test::vst3
