#pragma once
// Edits made in the editor travel to the host as gesture-begin, value and
// gesture-end events. The editor thread pushes them here; the audio thread
// (or the main thread's flush when not processing) drains them. Single
// producer, single consumer, fixed capacity.
#include <array>
#include <atomic>
#include <cstdint>

namespace fusko::framework {

struct GestureEvent {
  enum class Kind : std::uint8_t { begin, value, end };
  Kind kind;
  std::uint32_t param_id;
  double value;
};

class GestureQueue {
public:
  static constexpr std::size_t capacity = 256;

  bool push(const GestureEvent& e) noexcept {
    const std::size_t h = head_.load(std::memory_order_relaxed);
    if (h - tail_.load(std::memory_order_acquire) == capacity) return false;
    ring_[h % capacity] = e;
    head_.store(h + 1, std::memory_order_release);
    return true;
  }

  template <class Fn>
  void drain(Fn&& fn) noexcept {
    std::size_t t = tail_.load(std::memory_order_relaxed);
    while (t != head_.load(std::memory_order_acquire)) {
      fn(ring_[t % capacity]);
      tail_.store(++t, std::memory_order_release);
    }
  }

private:
  std::array<GestureEvent, capacity> ring_{};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace fusko::framework
