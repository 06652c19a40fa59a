#pragma once
// An independent solution of the clipper circuit's trapezoidal step, for
// checking what the engine computes. The driver and sense have no dynamics, so
// they follow from the input directly; the output node is a divider of node a;
// the junction voltage for a given V(a) and then V(a) itself are found by
// bisection of monotone residuals, to the last bit.
#include <cmath>
#include <limits>

#include "limiter_engine/support/clipper_circuit.hpp"

namespace fusko::limiter::test_support {

class ClipperReference {
 public:
  explicit ClipperReference(const ClipperParts& parts) : p_(parts) {}

  // One step of length h to input u. drive_held: the driver's value when it is
  // held (the last resort); otherwise its static value for u.
  double step(double u, double h, double drive_held = std::numeric_limits<double>::quiet_NaN()) {
    double t = 0.0;
    const double sense = p_.sense_gain * u;
    const double arg = p_.detector_gain * (sense * sense - p_.threshold * p_.threshold);
    t = std::abs(arg) >= 22.0 ? (arg > 0.0 ? 1.0 : 0.0) : 0.5 * (1.0 + std::tanh(arg));
    const double d = std::isnan(drive_held) ? p_.drive * t : drive_held;
    const double g2 = 1.0 / p_.r2, g3 = 1.0 / p_.r3, gs = p_.shunt * d / p_.drive;
    const double divider = g2 / (g2 + g3 + gs);
    const double gc = 2.0 * p_.c1 / h;

    auto node_a = [&](double va) {
      const double vj = junction(va);
      return (va - u) / p_.r1 + (va - v_) * gc - i_ + (va - vj) / p_.rs + (va - divider * va) * g2;
    };
    const double span = std::abs(u) + std::abs(v_) + 10.0;
    const double va = bisect(node_a, -span, span);
    i_ = (va - v_) * gc - i_;
    v_ = va;
    a = va;
    j = junction(va);
    return divider * va;
  }

  double a = 0.0;
  double j = 0.0;

 private:
  template <class F>
  static double bisect(F&& residual, double lo, double hi) {
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      if (mid <= lo || mid >= hi) break;
      (residual(mid) > 0.0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
  }
  double junction(double va) const {
    auto node_j = [&](double vj) {
      return (vj - va) / p_.rs + p_.is * (std::exp(vj / p_.nvt) - std::exp(-vj / p_.nvt)) + 1e-9 * vj;
    };
    return bisect(node_j, -std::abs(va) - 1.0, std::abs(va) + 1.0);
  }

  ClipperParts p_;
  double v_ = 0.0;  // capacitor history: voltage and current of the last step
  double i_ = 0.0;
};

}  // namespace fusko::limiter::test_support
