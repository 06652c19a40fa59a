#pragma once
// The CLAP gui extension of one instance: the editor embedded in the host's
// X11 window, driven by the host's timer (and its file-descriptor watch where
// offered) or, for a host without a timer, by a ticker thread of its own that
// asks the host to call back on the main thread; edits are reported to the
// host as gestures.
#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>

#include <memory>

#include "framework/clap/clap_posix_fd_support.h"
#include "framework/editor_host.hpp"
#include "framework/frame_ticker.hpp"

namespace fusko::framework::clap {

class ClapPlugin;

class ClapGui final : public EditContext {
public:
  ClapGui(ClapPlugin& owner, EditorFactory factory) noexcept;
  ~ClapGui() override;
  ClapGui(const ClapGui&) = delete;
  ClapGui& operator=(const ClapGui&) = delete;

  // The gui, timer-support and posix-fd-support tables, or null for other ids.
  static const void* extension(const char* id) noexcept;

  bool is_api_supported(const char* api, bool floating) const noexcept;
  bool create(const char* api, bool floating) noexcept;
  void destroy() noexcept;
  bool get_size(std::uint32_t* width, std::uint32_t* height) const noexcept;
  bool adjust_size(std::uint32_t* width, std::uint32_t* height) const noexcept;
  bool set_size(std::uint32_t width, std::uint32_t height) noexcept;
  bool set_scale(double scale) noexcept;
  bool set_parent(const clap_window_t* window) noexcept;
  bool set_visible(bool visible) noexcept;
  void on_timer(clap_id timer) noexcept;
  void on_fd(int fd) noexcept;
  // The host's main-thread callback, asked for by the ticker.
  void on_main_thread() noexcept;

  // EditContext
  ParamSet& params() noexcept override;
  void begin_gesture(const Param& param) noexcept override;
  void set_normalised(const Param& param, double normalised) noexcept override;
  void end_gesture(const Param& param) noexcept override;
  bool request_resize(WindowSize size) noexcept override;

private:
  void find_host_extensions() noexcept;
  bool start_watching() noexcept;
  void stop_watching() noexcept;
  void frame() noexcept;

  ClapPlugin& owner_;
  EditorFactory factory_;
  const clap_host_gui_t* host_gui_ = nullptr;
  const clap_host_timer_support_t* host_timer_ = nullptr;
  const clap_host_posix_fd_support_t* host_fd_ = nullptr;
  std::unique_ptr<Editor> editor_;
  clap_id timer_ = CLAP_INVALID_ID;
  int watched_fd_ = -1;
  FrameTicker ticker_;  // runs while the editor is open without the host's timer
};

}  // namespace fusko::framework::clap
