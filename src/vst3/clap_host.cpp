// The CLAP host the plug-in talks to: its requests (restart, callback,
// flush, rescan, latency, dirty state) are noted and served on the main
// thread; timers and descriptor watches go to the run-loop glue (the host's
// run loop on Linux, the system's timers on Windows); resize requests go to
// the editor's plug frame.
#include <clap/ext/thread-check.h>

#include <cstring>

#include "vst3/audio_role.hpp"
#include "vst3/instance.hpp"
#include "vst3/view.hpp"

namespace fusko::vst3 {

namespace {

thread_local bool audio_role = false;

}  // namespace

bool in_audio_role() noexcept { return audio_role; }
AudioRole::AudioRole() noexcept : previous_(audio_role) { audio_role = true; }
AudioRole::~AudioRole() { audio_role = previous_; }

void Instance::make_host() noexcept {
  host_.clap_version = CLAP_VERSION_INIT;
  host_.host_data = this;
  host_.name = host_name_.c_str();
  host_.vendor = "";
  host_.url = "";
  host_.version = "";
  host_.get_extension = &host_extension;
  host_.request_restart = [](const clap_host_t* h) { of(h).restart_requested_.store(true); };
  host_.request_process = [](const clap_host_t*) {};  // the host processes continuously
  host_.request_callback = [](const clap_host_t* h) { of(h).callback_requested_.store(true); };
}

const void* Instance::host_extension(const clap_host_t*, const char* id) noexcept {
  static const clap_host_params_t params = {
      [](const clap_host_t* h, clap_param_rescan_flags flags) { of(h).rescan_flags_.fetch_or(flags); },
      [](const clap_host_t*, clap_id, clap_param_clear_flags) {},  // no automation or modulation of ours to clear
      [](const clap_host_t* h) { of(h).flush_requested_.store(true); },
  };
  static const clap_host_latency_t latency = {
      [](const clap_host_t* h) { of(h).latency_changed_.store(true); },
  };
  static const clap_host_thread_check_t thread_check = {
      [](const clap_host_t*) { return !in_audio_role(); },
      [](const clap_host_t*) { return in_audio_role(); },
  };
  static const clap_host_state_t state = {
      [](const clap_host_t* h) { of(h).dirty_.store(true); },
  };
  static const clap_host_gui_t gui = {
      [](const clap_host_t*) {},
      [](const clap_host_t* h, std::uint32_t width, std::uint32_t height) {
        Instance& self = of(h);
        return self.view_ != nullptr && self.view_->request_resize(width, height);
      },
      [](const clap_host_t*) { return false; },  // the host shows and hides its own window
      [](const clap_host_t*) { return false; },
      [](const clap_host_t*, bool) {},
  };
  static const clap_host_timer_support_t timers = {
      [](const clap_host_t* h, std::uint32_t period_ms, clap_id* timer_id) {
        return of(h).run_loop_.add_timer(period_ms, timer_id);
      },
      [](const clap_host_t* h, clap_id timer_id) { return of(h).run_loop_.remove_timer(timer_id); },
  };
  static const clap_host_posix_fd_support_t fds = {
      [](const clap_host_t* h, int fd, clap_posix_fd_flags_t) { return of(h).run_loop_.add_fd(fd); },
      // The run loop only ever reports a descriptor as readable; other flags change nothing.
      [](const clap_host_t*, int fd, clap_posix_fd_flags_t) { return fd >= 0; },
      [](const clap_host_t* h, int fd) { return of(h).run_loop_.remove_fd(fd); },
  };
  if (id == nullptr) return nullptr;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
  if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &thread_check;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &gui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timers;
#if !defined(_WIN32)
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fds;
#else
  (void)fds;  // nothing to watch descriptors with
#endif
  return nullptr;
}

}  // namespace fusko::vst3
