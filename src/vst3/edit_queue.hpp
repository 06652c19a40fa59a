#pragma once
// Edits the plug-in reports (gesture begin, value, gesture end) on its way
// out of process or flush, carried to the main thread, where the component
// handler hears them. Single producer, single consumer, fixed capacity.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fusko::vst3 {

struct Edit {
  enum class Kind : std::uint8_t { begin, value, end };
  Kind kind;
  std::uint32_t param_id;
  double plain;
};

class EditQueue {
public:
  static constexpr std::size_t capacity = 1024;

  bool push(const Edit& e) noexcept {
    const std::size_t h = head_.load(std::memory_order_relaxed);
    if (h - tail_.load(std::memory_order_acquire) == capacity) return false;
    ring_[h % capacity] = e;
    head_.store(h + 1, std::memory_order_release);
    return true;
  }

  template <class Fn>
  void drain(Fn&& fn) {
    std::size_t t = tail_.load(std::memory_order_relaxed);
    while (t != head_.load(std::memory_order_acquire)) {
      const Edit e = ring_[t % capacity];
      tail_.store(++t, std::memory_order_release);
      fn(e);
    }
  }

private:
  std::array<Edit, capacity> ring_{};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace fusko::vst3
