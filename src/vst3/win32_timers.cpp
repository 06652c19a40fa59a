// The bridge's timers on Windows: thread timers of the system (SetTimer
// with a timer procedure), which fire on the thread that set them, the
// host's UI thread, while it dispatches messages.
#include "vst3/run_loop.hpp"

#if defined(_WIN32)

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace fusko::vst3 {

// Every timer of every instance in this module, by the system's id: the
// timer procedure gets nothing else to find its owner by.
struct RunLoopGlue::SystemTimers {
  struct Entry {
    UINT_PTR system_id;
    RunLoopGlue* glue;
    clap_id id;
    DWORD thread;
  };

  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<Entry>& entries() {
    static std::vector<Entry> all;
    return all;
  }

  static void CALLBACK fire(HWND, UINT, UINT_PTR system_id, DWORD) {
    RunLoopGlue* glue = nullptr;
    clap_id id = CLAP_INVALID_ID;
    {
      const std::lock_guard<std::mutex> hold(lock());
      for (const Entry& e : entries())
        if (e.system_id == system_id && e.thread == GetCurrentThreadId()) {
          glue = e.glue;
          id = e.id;
        }
    }
    // A timer nobody owns any more (its owner let it go from another thread,
    // where the system could not stop it): stop it here, on its own thread,
    // so that it never calls into a module that may be unloaded.
    if (glue == nullptr) {
      KillTimer(nullptr, system_id);
      return;
    }
    // Called unlocked: the plug-in may add or remove timers from its callback.
    glue->callbacks_.on_timer(glue->callbacks_.context, id);
  }

  // Forgets the entries `drop` selects and stops their timers.
  template <class Pred>
  static void remove_if(Pred&& drop) {
    const std::lock_guard<std::mutex> hold(lock());
    auto& all = entries();
    for (const Entry& e : all)
      if (drop(e)) KillTimer(nullptr, e.system_id);
    std::erase_if(all, drop);
  }
};

RunLoopGlue::~RunLoopGlue() { clear(); }

void RunLoopGlue::set_context_loop(v3_funknown**) noexcept {}
void RunLoopGlue::set_frame_loop(v3_funknown**) noexcept {}

bool RunLoopGlue::add_timer(std::uint32_t period_ms, clap_id* id) noexcept {
  if (id == nullptr) return false;
  const std::lock_guard<std::mutex> hold(SystemTimers::lock());
  auto& all = SystemTimers::entries();
  try {
    all.reserve(all.size() + 1);
  } catch (...) {
    return false;
  }
  const UINT_PTR system_id = SetTimer(nullptr, 0, std::max<std::uint32_t>(period_ms, USER_TIMER_MINIMUM), &SystemTimers::fire);
  if (system_id == 0) return false;
  all.push_back({system_id, this, next_id_++, GetCurrentThreadId()});
  *id = all.back().id;
  return true;
}

bool RunLoopGlue::remove_timer(clap_id id) noexcept {
  bool found = false;
  SystemTimers::remove_if([&](const SystemTimers::Entry& e) {
    const bool mine = e.glue == this && e.id == id;
    found = found || mine;
    return mine;
  });
  return found;
}

bool RunLoopGlue::add_fd(int) noexcept { return false; }
bool RunLoopGlue::remove_fd(int) noexcept { return false; }

void RunLoopGlue::clear() noexcept {
  SystemTimers::remove_if([&](const SystemTimers::Entry& e) { return e.glue == this; });
}

}  // namespace fusko::vst3

#endif  // _WIN32
