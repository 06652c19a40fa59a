#pragma once
// The plug-in's editor as a VST3 plug-in view: the CLAP gui embedded in the
// host's window (X11EmbedWindowID on Linux, HWND on Windows), its timers on
// the host's run loop from the plug frame (Linux) or the system's timers
// (Windows), resizes in both directions, the host's content scale followed
// (IPlugViewContentScaleSupport). One view at a time.
#include <travesty/view.h>

#include <atomic>
#include <cstdint>

#include "vst3/com.hpp"

namespace fusko::vst3 {

class Instance;

class View {
public:
  // Null when the plug-in has no editor or one is open already.
  static View* create(Instance& owner) noexcept;

  v3_plugin_view** interface() noexcept { return as_interface<v3_plugin_view>(face_); }
  // The plug-in asks for a new size: the frame decides.
  bool request_resize(std::uint32_t width, std::uint32_t height) noexcept;

private:
  explicit View(Instance& owner) noexcept;
  ~View();
  bool ensure_created() noexcept;
  void destroy_gui() noexcept;

  static View& of(void* p) noexcept { return owner_of<View>(p); }
  static v3_result V3_API query_interface(void* p, const v3_tuid iid, void** obj);
  static uint32_t V3_API ref(void* p);
  static uint32_t V3_API unref(void* p);
  static v3_result V3_API is_platform_type_supported(void* p, const char* type);
  static v3_result V3_API attached(void* p, void* parent, const char* type);
  static v3_result V3_API removed(void* p);
  static v3_result V3_API on_wheel(void* p, float distance);
  static v3_result V3_API on_key_down(void* p, int16_t key, int16_t code, int16_t modifiers);
  static v3_result V3_API on_key_up(void* p, int16_t key, int16_t code, int16_t modifiers);
  static v3_result V3_API get_size(void* p, v3_view_rect* rect);
  static v3_result V3_API on_size(void* p, v3_view_rect* rect);
  static v3_result V3_API on_focus(void* p, v3_bool state);
  static v3_result V3_API set_frame(void* p, v3_plugin_frame** frame);
  static v3_result V3_API can_resize(void* p);
  static v3_result V3_API check_size_constraint(void* p, v3_view_rect* rect);
  static const v3_plugin_view_cpp table;
  static v3_result V3_API set_content_scale_factor(void* p, float factor);
  static const v3_plugin_view_content_scale_cpp content_scale_table;

  Face<View> face_{};
  Face<View> content_scale_face_{};
  std::atomic<std::uint32_t> refs_{1};
  Instance& owner_;
  HostRef<v3_plugin_frame> frame_;
  bool created_ = false;
  bool attached_ = false;
  double content_scale_ = 0.0;  // 0: the host never said
};

}  // namespace fusko::vst3
