#pragma once
// Limited junction exponentials of the opto limiter circuit. Every pn
// junction (both LEDs, the three exponentials of each transistor) goes
// through one routine that continues the exponential linearly past an
// exponent limit and, in later Newton iterations, limits the junction
// voltage's step against the previous iterate so that the exponential cannot
// run away. Each junction keeps one slot across the iterations of a call: the
// k-th junction evaluated uses slot k, so the evaluation order must be stable.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "devices/call_memo.hpp"
#include "limiter_engine/engine_config.hpp"

namespace fusko::devices {

// The exponential at a junction voltage, as the equations use it: `e` is the
// tangent of E at the limited voltage evaluated at the true one, `de` is
// dE/du there (u = v / nVt), so the current Is·(e − 1) has slope Is·de/nVt.
struct JunctionExp {
  double e;
  double de;
};

class JunctionSlots {
 public:
  static constexpr std::size_t count = 16;

  // Before every evaluation: the next junction is slot 0 again.
  void begin_evaluation() noexcept { next_ = 0; }

  // Passes over n junctions that are not evaluated this time; the later ones keep their slots.
  void skip(std::size_t n) noexcept { next_ += n; }

  // Forgets the previous iterates (the limits stay cached).
  void clear_voltages() noexcept {
    for (Slot& s : slots_) s.v_old = 0.0;
  }

  // The next junction in evaluation order at voltage v. In the first
  // iteration of a call v is stored as it is; in later ones it is limited
  // against the stored voltage (raising `reiterate` when it was); plain
  // evaluations neither limit nor store.
  [[gnu::always_inline]] JunctionExp next(double v, double nvt, double is, limiter::Phase phase, bool& reiterate) noexcept {
    Slot& s = slots_[std::min(next_, count - 1)];
    ++next_;
    if (is != s.is || nvt != s.nvt) [[unlikely]] {
      s.is = is;
      s.nvt = nvt;
      s.limit = std::min(std::log(1.0 / is), 40.0);
      s.vcrit = nvt * std::log(nvt / (std::sqrt(2.0) * is));
    }
    double vl = v;
    if (phase == limiter::Phase::first) {
      s.v_old = v;
    } else if (phase == limiter::Phase::later) {
      if (v > s.vcrit && std::abs(v - s.v_old) > 2.0 * nvt) {
        if (s.v_old <= 0.0) {
          vl = nvt * std::log(v / nvt);
        } else {
          const double arg = 1.0 + (v - s.v_old) / nvt;
          vl = arg > 0.0 ? s.v_old + nvt * std::log(arg) : s.vcrit;
        }
      }
      if (vl != v) reiterate = true;
      s.v_old = vl;
    }
    const double u = vl / nvt;
    // Far in reverse e^u is below 1e-26: Is·(e^u − 1) is −Is to the last bit
    // and the slope vanishes against the 1e-12 S and 1e-9 S leaks beside it.
    if (u < -60.0) return JunctionExp{0.0, 0.0};
    const double de = s.exp(std::min(u, s.limit), [](double a) { return std::exp(a); });
    const double e = u < s.limit ? de : de * (1.0 + u - s.limit);
    return JunctionExp{e + de * (v - vl) / nvt, de};
  }

 private:
  struct Slot {
    double is = std::numeric_limits<double>::quiet_NaN();
    double nvt = std::numeric_limits<double>::quiet_NaN();
    double limit = 0.0;  // exponent limit min(ln(1/Is), 40)
    double vcrit = 0.0;
    double v_old = 0.0;
    CallMemo<1> exp;  // a held junction keeps its voltage from evaluation to evaluation
  };
  std::array<Slot, count> slots_{};
  std::size_t next_ = 0;
};

}  // namespace fusko::devices
