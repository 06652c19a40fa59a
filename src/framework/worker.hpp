#pragma once
// A background task queue on its own thread. The audio thread posts
// trivially copyable tasks into a fixed ring without locking, allocating or
// waking anyone; the worker polls the ring, because waking it would need a
// system call on the audio thread. A full ring refuses the task; the poster
// is expected to post again later.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

namespace fusko::framework {

template <class Task, std::size_t Capacity = 16>
class BackgroundWorker {
  static_assert(std::is_trivially_copyable_v<Task>, "tasks cross threads by copy");
  static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
  using Handler = std::function<void(const Task&)>;
  static constexpr std::chrono::milliseconds poll_interval{2};

  explicit BackgroundWorker(Handler handler)
      : handler_(std::move(handler)), thread_([this] { run(); }) {}

  ~BackgroundWorker() {
    {
      std::lock_guard lock(stop_mutex_);
      stop_ = true;
    }
    stop_cv_.notify_one();
    thread_.join();
  }
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // Single producer (the audio thread). Wait-free.
  bool try_post(const Task& task) noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == Capacity) return false;
    ring_[head & (Capacity - 1)] = task;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Tasks handled so far (for tests and diagnostics).
  std::size_t handled() const noexcept { return handled_.load(std::memory_order_acquire); }

private:
  void run() {
    std::unique_lock lock(stop_mutex_);
    while (!stop_) {
      lock.unlock();
      drain();
      lock.lock();
      stop_cv_.wait_for(lock, poll_interval, [this] { return stop_; });
    }
  }

  void drain() {
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    while (tail != head_.load(std::memory_order_acquire)) {
      const Task task = ring_[tail & (Capacity - 1)];
      tail_.store(++tail, std::memory_order_release);
      handler_(task);
      handled_.fetch_add(1, std::memory_order_acq_rel);
    }
  }

  Handler handler_;
  std::array<Task, Capacity> ring_{};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
  std::atomic<std::size_t> handled_{0};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread thread_;  // last: starts after every other member exists
};

}  // namespace fusko::framework
