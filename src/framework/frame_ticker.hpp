#pragma once
// A thread of the editor's own that keeps its frames coming when the host
// offers no timer: every period it asks, through a function that may be
// called from any thread, for one frame on the thread that owns the editor,
// and asks again only after that frame has been taken, so a host that is slow
// to call back is never flooded. The frame itself never runs on this thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace fusko::framework {

class FrameTicker {
public:
  using AskFn = void (*)(const void* context) noexcept;

  FrameTicker() = default;
  ~FrameTicker() { stop(); }
  FrameTicker(const FrameTicker&) = delete;
  FrameTicker& operator=(const FrameTicker&) = delete;

  // False when no thread could be started (or one already runs).
  bool start(std::uint32_t period_ms, AskFn ask, const void* context) noexcept;
  // Returns once the thread has ended; no ask follows.
  void stop() noexcept;
  bool running() const noexcept { return thread_.joinable(); }

  // On the editor's thread, when called back: whether a frame was asked for.
  // The next ask may follow from now on.
  bool take() noexcept;

private:
  void run() noexcept;

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool asked_ = false;
  std::chrono::milliseconds period_{16};
  AskFn ask_ = nullptr;
  const void* context_ = nullptr;
};

}  // namespace fusko::framework
