#pragma once
// The host's run loop (IRunLoop) as the CLAP side needs it: timers and
// file-descriptor watches for the plug-in's timer-support and posix-fd-support
// requests, and the bridge's own service timer. The loop comes from the host
// context, or failing that from the editor's plug frame; what is registered
// moves with the loop when it changes and is unregistered when it goes.
#include <travesty/view.h>

#include <clap/id.h>

#include <cstdint>
#include <vector>

#include "vst3/com.hpp"

namespace fusko::vst3 {

class RunLoopGlue {
public:
  struct Callbacks {
    void* context;
    void (*on_timer)(void* context, clap_id id) noexcept;
    void (*on_fd)(void* context, int fd) noexcept;
  };

  explicit RunLoopGlue(Callbacks callbacks) noexcept : callbacks_(callbacks) {}
  ~RunLoopGlue();
  RunLoopGlue(const RunLoopGlue&) = delete;
  RunLoopGlue& operator=(const RunLoopGlue&) = delete;

  // Either may be null (no such loop, or gone).
  void set_context_loop(v3_funknown** context) noexcept;
  void set_frame_loop(v3_funknown** frame) noexcept;
  bool available() const noexcept { return current_ != nullptr; }

  bool add_timer(std::uint32_t period_ms, clap_id* id) noexcept;
  bool remove_timer(clap_id id) noexcept;
  bool add_fd(int fd) noexcept;
  bool remove_fd(int fd) noexcept;
  // Unregisters and forgets everything (the instance is going).
  void clear() noexcept;

private:
  struct Handler;
  void rebind() noexcept;
  bool attach(Handler& h) noexcept;
  void detach(Handler& h) noexcept;

  Callbacks callbacks_;
  HostRef<v3_run_loop> context_loop_;
  HostRef<v3_run_loop> frame_loop_;
  v3_run_loop** current_ = nullptr;  // one of the two above
  std::vector<Handler*> handlers_;
  clap_id next_id_ = 1;
};

}  // namespace fusko::vst3
