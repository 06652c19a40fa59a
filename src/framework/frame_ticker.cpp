#include "framework/frame_ticker.hpp"

#include <algorithm>

namespace fusko::framework {

bool FrameTicker::start(std::uint32_t period_ms, AskFn ask, const void* context) noexcept {
  if (running() || ask == nullptr) return false;
  period_ = std::chrono::milliseconds(std::max<std::uint32_t>(period_ms, 1));
  ask_ = ask;
  context_ = context;
  stopping_ = false;
  asked_ = false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    return false;
  }
  return true;
}

void FrameTicker::stop() noexcept {
  if (!running()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool FrameTicker::take() noexcept {
  std::lock_guard lock(mutex_);
  const bool asked = asked_;
  asked_ = false;
  return asked;
}

void FrameTicker::run() noexcept {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!asked_) {
      asked_ = true;
      // Unlocked: the host may call back at once, on its own thread, and take.
      lock.unlock();
      ask_(context_);
      lock.lock();
    }
    // A late frame is not caught up with: the next one is a period away.
    next = std::max(next + period_, clock::now());
    wake_.wait_until(lock, next, [this] { return stopping_; });
  }
}

}  // namespace fusko::framework
