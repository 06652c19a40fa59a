#pragma once
// Linear parameter smoothing: a new target is reached in equal per-sample
// increments over a fixed time, the last step landing exactly on it.
#include <cstdint>

namespace fusko::framework {

class LinearSmoother {
public:
  // Length in samples is round(ms · rate / 1000), at least 1.
  void configure(double ms, double sample_rate) noexcept;
  // Jumps to value with no ramp in progress.
  void reset(float value) noexcept;

  // Advances one sample towards target and returns the new smoothed value.
  float next(float target) noexcept {
    if (target != target_) start(target);
    if (remaining_ > 0) {
      --remaining_;
      current_ = remaining_ == 0 ? target_ : current_ + step_;
    }
    return current_;
  }
  float current() const noexcept { return current_; }
  bool ramping() const noexcept { return remaining_ > 0; }
  std::uint32_t length() const noexcept { return length_; }

private:
  void start(float target) noexcept {
    target_ = target;
    remaining_ = length_;
    step_ = (target_ - current_) / static_cast<float>(length_);
  }

  float current_ = 0.0f;
  float target_ = 0.0f;
  float step_ = 0.0f;
  std::uint32_t length_ = 1;
  std::uint32_t remaining_ = 0;
};

}  // namespace fusko::framework
