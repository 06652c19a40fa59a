#pragma once
// CallMemo: the last arguments and result of one call site of a costly pure
// function (exp, pow, tanh). The limiter's Newton evaluations repeat many
// arguments exactly: the driver is held during latch steps and fast solves,
// and a failed chord check is followed by an evaluation at the same point.
// Arguments are compared by their bits, so a reused result is the very result
// the call would have produced (signed zeros and NaNs included).
#include <bit>
#include <cmath>
#include <cstdint>

namespace fusko::devices {

template <int Arity>
class CallMemo {
  static_assert(Arity == 1 || Arity == 2, "one or two arguments");

 public:
  template <class F>
  double operator()(double a, F&& f) noexcept
    requires(Arity == 1)
  {
    const std::uint64_t k = std::bit_cast<std::uint64_t>(a);
    if (!valid_ || k != key_[0]) {
      key_[0] = k;
      value_ = f(a);
      valid_ = true;
    }
    return value_;
  }

  template <class F>
  double operator()(double a, double b, F&& f) noexcept
    requires(Arity == 2)
  {
    const std::uint64_t ka = std::bit_cast<std::uint64_t>(a);
    const std::uint64_t kb = std::bit_cast<std::uint64_t>(b);
    if (!valid_ || ka != key_[0] || kb != key_[1]) {
      key_[0] = ka;
      key_[1] = kb;
      value_ = f(a, b);
      valid_ = true;
    }
    return value_;
  }

 private:
  std::uint64_t key_[Arity]{};
  double value_ = 0.0;
  bool valid_ = false;
};

// pow(base, exponent) remembered at one call site. Inline, so that a hit
// costs its compare alone and the caller keeps its result in a register.
class PowMemo {
 public:
  double operator()(double base, double exponent) noexcept {
    return memo_(base, exponent, [](double b, double e) { return std::pow(b, e); });
  }

 private:
  CallMemo<2> memo_;
};

}  // namespace fusko::devices
