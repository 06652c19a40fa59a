#pragma once
// Elementary functions of the limiter's device equations, built on the C
// library's exp where its own function takes a slower road: glibc's tanh goes
// through expm1, which costs about three of its exps. Plain double arithmetic
// without fused operations, so every instruction-set build rounds alike.
#include <cmath>

namespace fusko::devices {

// tanh within 2 ulp of the C library's, odd, monotone across the switch of
// forms, exactly ±1 from |x| >= 22 and NaN for NaN.
inline double tanh_by_exp(double x) noexcept {
  const double a = std::abs(x);
  if (a < 0.625) {
    // Lambert's continued fraction to depth 7, x·p(s)/q(s) with s = x² and
    // integer coefficients, written as a − a·s·(q − p)/q so that the rounding
    // falls on the small correction; the sign goes on last, for tanh(−0) = −0.
    // Its truncation error is below 0.06 ulp here.
    const double s = a * a;
    const double q = (((s + 630.0) * s + 51975.0) * s + 945945.0) * s + 2027025.0;
    const double q_minus_p = ((s + 594.0) * s + 45045.0) * s + 675675.0;
    return std::copysign(a - a * s * (q_minus_p / q), x);
  }
  if (a >= 22.0) return std::copysign(1.0, x);
  // 1 − 2/(e^2a + 1): from a = 0.625 on the subtraction loses under a bit.
  return std::copysign(1.0 - 2.0 / (std::exp(2.0 * a) + 1.0), x);
}

}  // namespace fusko::devices
