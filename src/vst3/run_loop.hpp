#pragma once
// The timers and descriptor watches the CLAP side asks for (timer-support,
// posix-fd-support, the bridge's own service timer), on the main thread.
// Linux: on the host's run loop (IRunLoop) from the host context, or failing
// that from the editor's plug frame; what is registered moves with the loop
// when it changes and is unregistered when it goes. Windows hosts have no run
// loop: timers are the system's own, firing on the thread that asked for them
// while it dispatches messages; there are no descriptors to watch.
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

  // Either may be null (no such loop, or gone). Ignored on Windows.
  void set_context_loop(v3_funknown** context) noexcept;
  void set_frame_loop(v3_funknown** frame) noexcept;
#if defined(_WIN32)
  bool available() const noexcept { return true; }
#else
  bool available() const noexcept { return current_ != nullptr; }
#endif

  bool add_timer(std::uint32_t period_ms, clap_id* id) noexcept;
  bool remove_timer(clap_id id) noexcept;
  bool add_fd(int fd) noexcept;
  bool remove_fd(int fd) noexcept;
  // Unregisters and forgets everything (the instance is going).
  void clear() noexcept;

private:
#if defined(_WIN32)
  struct SystemTimers;

  Callbacks callbacks_;
  clap_id next_id_ = 1;
#else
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
#endif
};

}  // namespace fusko::vst3
