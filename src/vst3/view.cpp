#include "vst3/view.hpp"

#include <clap/ext/gui.h>

#include <cstring>

#include "vst3/ids.hpp"
#include "vst3/instance.hpp"

namespace fusko::vst3 {

namespace {

// The one embedding of each system: a child of the host's window.
#if defined(_WIN32)
constexpr const char* native_type = V3_VIEW_PLATFORM_TYPE_HWND;
constexpr const char* native_api = CLAP_WINDOW_API_WIN32;
clap_window_t window_of(void* parent) noexcept {
  clap_window_t window{};
  window.api = native_api;
  window.win32 = parent;
  return window;
}
#else
constexpr const char* native_type = V3_VIEW_PLATFORM_TYPE_X11;
constexpr const char* native_api = CLAP_WINDOW_API_X11;
clap_window_t window_of(void* parent) noexcept {
  clap_window_t window{};
  window.api = native_api;
  window.x11 = static_cast<clap_xwnd>(reinterpret_cast<std::uintptr_t>(parent));
  return window;
}
#endif

bool is_native(const char* type) { return type != nullptr && std::strcmp(type, native_type) == 0; }

std::uint32_t width_of(const v3_view_rect& r) { return r.right > r.left ? static_cast<std::uint32_t>(r.right - r.left) : 0; }
std::uint32_t height_of(const v3_view_rect& r) { return r.bottom > r.top ? static_cast<std::uint32_t>(r.bottom - r.top) : 0; }

}  // namespace

v3_plugin_view** Instance::create_view(const char* name) noexcept {
  if (name == nullptr || std::strcmp(name, "editor") != 0 || view_ != nullptr) return nullptr;
  View* view = View::create(*this);
  return view != nullptr ? view->interface() : nullptr;
}

View* View::create(Instance& owner) noexcept {
  if (owner.gui() == nullptr) return nullptr;
  View* view = new (std::nothrow) View(owner);
  if (view == nullptr) return nullptr;
  // The editor exists from the start: hosts ask its size before embedding it.
  if (!view->ensure_created()) {
    unref(&view->face_);
    return nullptr;
  }
  return view;
}

View::View(Instance& owner) noexcept : owner_(owner) {
  face_ = {&table, this};
  content_scale_face_ = {&content_scale_table, this};
  owner_.add_ref();
  owner_.view_attached(this);
}

View::~View() {
  destroy_gui();
  owner_.run_loop().set_frame_loop(nullptr);
  frame_.reset();
  owner_.view_gone(this);
  owner_.release();
}

bool View::ensure_created() noexcept {
  if (created_) return true;
  const clap_plugin_gui_t* gui = owner_.gui();
  if (!gui->is_api_supported(owner_.plugin(), native_api, false)) return false;
  created_ = gui->create(owner_.plugin(), native_api, false);
  // A view attached again keeps the scale the host gave it before.
  if (created_ && content_scale_ > 0.0) gui->set_scale(owner_.plugin(), content_scale_);
  return created_;
}

void View::destroy_gui() noexcept {
  if (!created_) return;
  const clap_plugin_gui_t* gui = owner_.gui();
  if (attached_) gui->hide(owner_.plugin());
  gui->destroy(owner_.plugin());
  created_ = false;
  attached_ = false;
}

bool View::request_resize(std::uint32_t width, std::uint32_t height) noexcept {
  if (!frame_) return false;
  v3_view_rect rect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  v3_plugin_frame** frame = frame_.get();
  return v3_cpp_obj(frame)->resize_view(frame, interface(), &rect) == V3_OK;
}

v3_result V3_API View::query_interface(void* p, const v3_tuid iid, void** obj) {
  if (obj == nullptr) return V3_INVALID_ARG;
  View& v = of(p);
  if (same_id(iid, v3_funknown_iid) || same_id(iid, v3_plugin_view_iid)) {
    ref(p);
    *obj = &v.face_;
    return V3_OK;
  }
  if (same_id(iid, v3_plugin_view_content_scale_iid)) {
    ref(p);
    *obj = &v.content_scale_face_;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}

uint32_t V3_API View::ref(void* p) { return ++of(p).refs_; }

uint32_t V3_API View::unref(void* p) {
  View& v = of(p);
  const std::uint32_t r = --v.refs_;
  if (r == 0) delete &v;
  return r;
}

v3_result V3_API View::is_platform_type_supported(void* p, const char* type) {
  View& v = of(p);
  return is_native(type) && v.owner_.gui()->is_api_supported(v.owner_.plugin(), native_api, false) ? V3_OK
                                                                                                    : V3_FALSE;
}

v3_result V3_API View::attached(void* p, void* parent, const char* type) {
  View& v = of(p);
  if (!is_native(type) || parent == nullptr) return V3_FALSE;
  if (v.attached_ || !v.ensure_created()) return V3_FALSE;
  const clap_plugin_gui_t* gui = v.owner_.gui();
  const clap_window_t window = window_of(parent);
  // The editor draws from its timer: on Linux without the host's run loop
  // it cannot embed.
  if (!gui->set_parent(v.owner_.plugin(), &window)) return V3_FALSE;
  gui->show(v.owner_.plugin());
  v.attached_ = true;
  v.owner_.service();
  return V3_OK;
}

v3_result V3_API View::removed(void* p) {
  View& v = of(p);
  if (!v.attached_) return V3_FALSE;
  v.destroy_gui();
  return V3_OK;
}

// The editor reads the wheel and keys from its own window.
v3_result V3_API View::on_wheel(void*, float) { return V3_FALSE; }
v3_result V3_API View::on_key_down(void*, int16_t, int16_t, int16_t) { return V3_FALSE; }
v3_result V3_API View::on_key_up(void*, int16_t, int16_t, int16_t) { return V3_FALSE; }

v3_result V3_API View::get_size(void* p, v3_view_rect* rect) {
  View& v = of(p);
  if (rect == nullptr) return V3_INVALID_ARG;
  std::uint32_t w = 0, h = 0;
  if (!v.ensure_created() || !v.owner_.gui()->get_size(v.owner_.plugin(), &w, &h)) return V3_FALSE;
  *rect = {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  return V3_OK;
}

v3_result V3_API View::on_size(void* p, v3_view_rect* rect) {
  View& v = of(p);
  if (rect == nullptr) return V3_INVALID_ARG;
  if (!v.created_) return V3_FALSE;
  const clap_plugin_gui_t* gui = v.owner_.gui();
  std::uint32_t w = width_of(*rect), h = height_of(*rect);
  gui->adjust_size(v.owner_.plugin(), &w, &h);
  return gui->set_size(v.owner_.plugin(), w, h) ? V3_OK : V3_FALSE;
}

v3_result V3_API View::on_focus(void*, v3_bool) { return V3_OK; }

v3_result V3_API View::set_frame(void* p, v3_plugin_frame** frame) {
  View& v = of(p);
  v.frame_.reset(frame);
  v.owner_.run_loop().set_frame_loop(reinterpret_cast<v3_funknown**>(frame));
  v.owner_.ensure_service_timer();
  return V3_OK;
}

v3_result V3_API View::can_resize(void* p) {
  View& v = of(p);
  return v.created_ && v.owner_.gui()->can_resize(v.owner_.plugin()) ? V3_OK : V3_FALSE;
}

v3_result V3_API View::check_size_constraint(void* p, v3_view_rect* rect) {
  View& v = of(p);
  if (rect == nullptr) return V3_INVALID_ARG;
  if (!v.created_) return V3_FALSE;
  std::uint32_t w = width_of(*rect), h = height_of(*rect);
  if (!v.owner_.gui()->adjust_size(v.owner_.plugin(), &w, &h)) return V3_FALSE;
  rect->right = rect->left + static_cast<std::int32_t>(w);
  rect->bottom = rect->top + static_cast<std::int32_t>(h);
  return V3_OK;
}

// Windows hosts tell the view their screen's scale; the size in pixels
// follows from the next get_size on, and an attached editor asks the frame
// for it at once (through the gui's request_resize).
v3_result V3_API View::set_content_scale_factor(void* p, float factor) {
  View& v = of(p);
  if (!v.ensure_created() || !v.owner_.gui()->set_scale(v.owner_.plugin(), static_cast<double>(factor)))
    return V3_FALSE;
  v.content_scale_ = static_cast<double>(factor);
  return V3_OK;
}

const v3_plugin_view_content_scale_cpp View::content_scale_table = {
    {&View::query_interface, &View::ref, &View::unref},
    {&View::set_content_scale_factor},
};

const v3_plugin_view_cpp View::table = {
    {&View::query_interface, &View::ref, &View::unref},
    {&View::is_platform_type_supported, &View::attached, &View::removed, &View::on_wheel, &View::on_key_down,
     &View::on_key_up, &View::get_size, &View::on_size, &View::on_focus, &View::set_frame, &View::can_resize,
     &View::check_size_constraint},
};

}  // namespace fusko::vst3
