#include "framework/clap/clap_gui.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/clap/clap_plugin.hpp"

namespace fusko::framework::clap {

namespace {

// The one embedding API of each system: a child of the host's window.
#if defined(_WIN32)
constexpr const char* native_api = CLAP_WINDOW_API_WIN32;
std::uintptr_t parent_handle(const clap_window_t& w) noexcept { return reinterpret_cast<std::uintptr_t>(w.win32); }
#else
constexpr const char* native_api = CLAP_WINDOW_API_X11;
std::uintptr_t parent_handle(const clap_window_t& w) noexcept { return static_cast<std::uintptr_t>(w.x11); }
#endif

ClapGui* gui_of(const clap_plugin_t* p) noexcept { return ClapPlugin::from(p)->gui(); }

const clap_plugin_gui_t gui_ext = {
    [](const clap_plugin_t* p, const char* api, bool floating) {
      return gui_of(p) != nullptr && gui_of(p)->is_api_supported(api, floating);
    },
    [](const clap_plugin_t*, const char** api, bool* floating) {
      if (api == nullptr || floating == nullptr) return false;
      *api = native_api;
      *floating = false;
      return true;
    },
    [](const clap_plugin_t* p, const char* api, bool floating) {
      return gui_of(p) != nullptr && gui_of(p)->create(api, floating);
    },
    [](const clap_plugin_t* p) {
      if (ClapGui* g = gui_of(p)) g->destroy();
    },
    [](const clap_plugin_t* p, double scale) { return gui_of(p) != nullptr && gui_of(p)->set_scale(scale); },
    [](const clap_plugin_t* p, std::uint32_t* w, std::uint32_t* h) {
      return gui_of(p) != nullptr && gui_of(p)->get_size(w, h);
    },
    [](const clap_plugin_t*) { return true; },
    [](const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
      if (hints == nullptr) return false;
      // Any size: the panel keeps its proportions and leaves the rest empty.
      *hints = {true, true, false, 0, 0};
      return true;
    },
    [](const clap_plugin_t* p, std::uint32_t* w, std::uint32_t* h) {
      return gui_of(p) != nullptr && gui_of(p)->adjust_size(w, h);
    },
    [](const clap_plugin_t* p, std::uint32_t w, std::uint32_t h) {
      return gui_of(p) != nullptr && gui_of(p)->set_size(w, h);
    },
    [](const clap_plugin_t* p, const clap_window_t* window) {
      return gui_of(p) != nullptr && gui_of(p)->set_parent(window);
    },
    [](const clap_plugin_t*, const clap_window_t*) { return false; },  // embedded only
    [](const clap_plugin_t*, const char*) {},
    [](const clap_plugin_t* p) { return gui_of(p) != nullptr && gui_of(p)->set_visible(true); },
    [](const clap_plugin_t* p) { return gui_of(p) != nullptr && gui_of(p)->set_visible(false); },
};

const clap_plugin_timer_support_t timer_ext = {
    [](const clap_plugin_t* p, clap_id timer) {
      if (ClapGui* g = gui_of(p)) g->on_timer(timer);
    },
};

const clap_plugin_posix_fd_support_t fd_ext = {
    [](const clap_plugin_t* p, int fd, clap_posix_fd_flags_t) {
      if (ClapGui* g = gui_of(p)) g->on_fd(fd);
    },
};

}  // namespace

ClapGui::ClapGui(ClapPlugin& owner, EditorFactory factory) noexcept : owner_(owner), factory_(factory) {}

ClapGui::~ClapGui() { destroy(); }

const void* ClapGui::extension(const char* id) noexcept {
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &gui_ext;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timer_ext;
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fd_ext;
  return nullptr;
}

void ClapGui::find_host_extensions() noexcept {
  const clap_host_t* host = owner_.host();
  if (host == nullptr || host->get_extension == nullptr) return;
  host_gui_ = static_cast<const clap_host_gui_t*>(host->get_extension(host, CLAP_EXT_GUI));
  host_timer_ = static_cast<const clap_host_timer_support_t*>(host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
  host_fd_ = static_cast<const clap_host_posix_fd_support_t*>(host->get_extension(host, CLAP_EXT_POSIX_FD_SUPPORT));
}

// The same answer whatever the host offers, and whenever it asks (scanners
// ask before they have a window): without the host's timer the ticker draws.
bool ClapGui::is_api_supported(const char* api, bool floating) const noexcept {
  return api != nullptr && !floating && std::strcmp(api, native_api) == 0;
}

bool ClapGui::create(const char* api, bool floating) noexcept {
  if (editor_ != nullptr || factory_ == nullptr || !is_api_supported(api, floating)) return false;
  find_host_extensions();
  try {
    editor_ = factory_(owner_.plugin(), *this);
  } catch (...) {
    editor_.reset();
  }
  return editor_ != nullptr;
}

bool ClapGui::start_watching() noexcept {
  const clap_host_t* host = owner_.host();
  if (host_timer_ != nullptr && host_timer_->register_timer != nullptr) {
    // A host with timers that refuses one has nothing to run the editor on yet.
    if (!host_timer_->register_timer(host, editor_->timer_period_ms(), &timer_)) {
      timer_ = CLAP_INVALID_ID;
      return false;
    }
    const int fd = editor_->event_fd();
    if (fd >= 0 && host_fd_ != nullptr && host_fd_->register_fd != nullptr &&
        host_fd_->register_fd(host, fd, CLAP_POSIX_FD_READ))
      watched_fd_ = fd;
    return true;
  }
  // Each frame drains the editor's own display connection, so no descriptor watch is needed.
  if (host == nullptr || host->request_callback == nullptr) return false;
  return ticker_.start(
      editor_->timer_period_ms(),
      [](const void* h) noexcept {
        const auto* asked = static_cast<const clap_host_t*>(h);
        asked->request_callback(asked);
      },
      host);
}

void ClapGui::stop_watching() noexcept {
  ticker_.stop();
  const clap_host_t* host = owner_.host();
  if (timer_ != CLAP_INVALID_ID && host_timer_ != nullptr && host_timer_->unregister_timer != nullptr)
    host_timer_->unregister_timer(host, timer_);
  timer_ = CLAP_INVALID_ID;
  if (watched_fd_ >= 0 && host_fd_ != nullptr && host_fd_->unregister_fd != nullptr)
    host_fd_->unregister_fd(host, watched_fd_);
  watched_fd_ = -1;
}

void ClapGui::destroy() noexcept {
  stop_watching();
  if (editor_ != nullptr) editor_->close();
  editor_.reset();
}

bool ClapGui::get_size(std::uint32_t* width, std::uint32_t* height) const noexcept {
  if (editor_ == nullptr || width == nullptr || height == nullptr) return false;
  const WindowSize s = editor_->size();
  *width = s.width;
  *height = s.height;
  return true;
}

bool ClapGui::adjust_size(std::uint32_t* width, std::uint32_t* height) const noexcept {
  if (editor_ == nullptr || width == nullptr || height == nullptr) return false;
  const WindowSize s = editor_->adjust_size({*width, *height});
  *width = s.width;
  *height = s.height;
  return true;
}

bool ClapGui::set_size(std::uint32_t width, std::uint32_t height) noexcept {
  return editor_ != nullptr && editor_->set_size({width, height});
}

// CLAP sizes are the system's pixels on Windows and X11 alike: the editor
// scales its points by the host's factor, and an open window asks the host
// to follow at once.
bool ClapGui::set_scale(double scale) noexcept {
  if (editor_ == nullptr || !editor_->set_scale(scale)) return false;
  if (editor_->is_open()) request_resize(editor_->size());
  return true;
}

bool ClapGui::set_parent(const clap_window_t* window) noexcept {
  if (editor_ == nullptr || window == nullptr || window->api == nullptr ||
      std::strcmp(window->api, native_api) != 0)
    return false;
  stop_watching();
  editor_->close();
  bool opened = false;
  try {
    opened = editor_->open(parent_handle(*window));
  } catch (...) {
    opened = false;
  }
  if (!opened) return false;
  if (!start_watching()) {
    editor_->close();
    return false;
  }
  return true;
}

bool ClapGui::set_visible(bool visible) noexcept {
  if (editor_ == nullptr || !editor_->is_open()) return false;
  editor_->set_visible(visible);
  return true;
}

void ClapGui::frame() noexcept {
  owner_.retry_gestures();
  if (editor_ != nullptr) editor_->on_timer();
}

void ClapGui::on_timer(clap_id timer) noexcept {
  if (timer == timer_) frame();
}

void ClapGui::on_main_thread() noexcept {
  // A host that calls back on the asking thread would put the editor there.
  if (owner_.is_main_thread() && ticker_.take()) frame();
}

void ClapGui::on_fd(int fd) noexcept {
  if (editor_ != nullptr && fd == watched_fd_) editor_->on_event_fd();
}

ParamSet& ClapGui::params() noexcept { return owner_.plugin().params(); }

void ClapGui::begin_gesture(const Param& param) noexcept { owner_.begin_gesture(param.numeric_id()); }

void ClapGui::set_normalised(const Param& param, double normalised) noexcept {
  if (!std::isfinite(normalised)) return;
  owner_.perform_edit(param.numeric_id(), param.from_normalised(std::clamp(normalised, 0.0, 1.0)));
}

void ClapGui::end_gesture(const Param& param) noexcept { owner_.end_gesture(param.numeric_id()); }

bool ClapGui::request_resize(WindowSize size) noexcept {
  if (editor_ == nullptr || host_gui_ == nullptr || host_gui_->request_resize == nullptr) return false;
  const WindowSize wanted = editor_->adjust_size(size);
  if (!host_gui_->request_resize(owner_.host(), wanted.width, wanted.height)) return false;
  // The host need not call set_size after accepting.
  return editor_->set_size(wanted);
}

}  // namespace fusko::framework::clap
