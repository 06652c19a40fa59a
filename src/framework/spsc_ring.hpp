#pragma once
// A fixed-capacity ring between one producer thread and one consumer thread,
// wait-free on both sides: no lock, no allocation, no system call. A full
// ring refuses the value.
#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace fusko::framework {

template <class T, std::size_t Capacity>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>, "values cross threads by copy");

public:
  static constexpr std::size_t capacity = Capacity;

  bool push(const T& value) noexcept {
    const std::size_t h = head_.load(std::memory_order_relaxed);
    if (h - tail_.load(std::memory_order_acquire) == Capacity) return false;
    ring_[h % Capacity] = value;
    head_.store(h + 1, std::memory_order_release);
    return true;
  }

  // Hands every waiting value to fn, oldest first; each slot is freed before
  // fn runs, so fn may push again.
  template <class Fn>
  void drain(Fn&& fn) {
    std::size_t t = tail_.load(std::memory_order_relaxed);
    while (t != head_.load(std::memory_order_acquire)) {
      const T value = ring_[t % Capacity];
      tail_.store(++t, std::memory_order_release);
      fn(value);
    }
  }

private:
  std::array<T, Capacity> ring_{};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace fusko::framework
