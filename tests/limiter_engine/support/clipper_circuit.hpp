#pragma once
// A small limiter-shaped circuit to drive the engine through every path of its
// time step: a diode clipper on the audio path and a level detector with a
// driver that shunts the output.
//
//   input u ─ R1 ─ a ─┬─ C1 ─ ground         (trapezoidal, one history pair)
//                     ├─ Rs ─ j ─ antiparallel diodes ─ ground
//                     └─ R2 ─ o ─┬─ R3 ─ ground
//                                └─ shunt · d/drive ─ ground (gain reduction)
//   sense    s = sense_gain · u
//   detector T(s) = ½ (1 + tanh(A (s² − threshold²))), exactly 0 or 1 when |A(…)| ≥ 22
//   driver   d pulled to drive · homotopy · T(s); its pull is current-limited, so
//            beyond drive_window volts from its target its row carries no slope
//
// Unknowns: 0 a, 1 o (output), 2 j (diode junction), 3 s, 4 d. a, o and s are
// relative, j and d absolute (step-limited, 5 V per iteration at most). Blocks:
// audio {a, o, j}, sense {s}, driver {d}; the latch set is {d}, the reduced set
// {a, o, j, s}. A large drive makes the driver travel further than one call's
// iterations allow (halving, rescue); a drive window makes it unsolvable from
// far away (homotopy ladder). The fast solver sets the driver to its static
// value and solves the rest; it can be switched off or made to leave a NaN.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>

#include "limiter_engine/limiter_engine.hpp"

namespace fusko::limiter::test_support {

struct ClipperParts {
  double r1 = 1e3;
  double c1 = 47e-9;
  double rs = 10.0;
  double is = 1e-12;
  double nvt = 1.8 * 0.025852;
  double r2 = 1e4;
  double r3 = 1e4;
  double shunt = 1e-3;        // S across the output with the driver fully on
  double threshold = 1.0;     // V of the sense
  double detector_gain = 2000.0;
  double sense_gain = 1.0;
  double drive = 10.0;        // V of the driver fully on
  double drive_window = std::numeric_limits<double>::infinity();
};

// The clipper's own sets as compile-time sets (a, o and s relative): its
// Newton calls run the engine's compiled path.
namespace clipper_sets {
constexpr FixedSet make(std::initializer_list<std::size_t> at) noexcept {
  constexpr std::array<bool, 5> relative{true, true, false, true, false};
  FixedSet set;
  set.unknowns = 5;
  for (const std::size_t k : at) {
    set.relative[set.size] = relative[k];
    set.at[set.size++] = k;
  }
  return set;
}
inline constexpr FixedSet whole = make({0, 1, 2, 3, 4}), audio = make({0, 1, 2}), sense = make({3}),
                          driver = make({4}), reduced = make({0, 1, 2, 3});
}  // namespace clipper_sets

class ClipperCircuit final : public LimiterEngine<ClipperCircuit> {
 public:
  static constexpr std::size_t a = 0, o = 1, j = 2, s = 3, d = 4;
  static constexpr std::size_t n = 5;
  static constexpr std::size_t log_capacity = 64;
  using FixedSets = limiter::FixedSets<clipper_sets::whole, clipper_sets::audio, clipper_sets::sense,
                                       clipper_sets::driver, clipper_sets::reduced>;

  explicit ClipperCircuit(double sample_rate, const EngineConfig& engine_config = {}, const ClipperParts& p = {})
      : LimiterEngine(sample_rate, engine_config, layout()), parts(p) {
    build_schedules();
    operating_point_converged = solve_operating_point();
    save_safe_state();
  }

  ClipperParts parts;
  double input = 0.0;

  // ---- knobs ----
  bool fast_available = true;                           // like a fast solver without valid tables
  bool fast_gives_up = false;                           // fails after moving the driver
  bool fast_solves_then_fails = false;                  // fails after a Newton call on the reduced set
  std::size_t fast_poisons = n;                         // < n: a successful fast solve leaves NaN there

  // ---- observations ----
  bool operating_point_converged = false;
  std::array<double, log_capacity> sources_log{};       // ring of set_sources inputs
  std::size_t sources_calls = 0;
  std::array<double, log_capacity> homotopy_log{};      // homotopy at each call's first evaluation
  std::size_t homotopy_calls = 0;
  struct CallStart {
    std::size_t set_size;
    std::uint32_t budget;
    std::array<double, n> x;
  };
  std::array<CallStart, log_capacity> call_log{};       // each non-DC call's set, budget and x at its first evaluation
  std::size_t logged_calls = 0;
  double shortest_h = std::numeric_limits<double>::infinity();
  std::size_t fast_calls = 0, apply_latch_calls = 0, latch_switch_calls = 0, store_latch_calls = 0,
              reset_calls = 0, latch_settles = 0;

  [[nodiscard]] double sources_back(std::size_t i) const {  // i = 0: the latest
    return sources_log[(sources_calls - 1 - i) % log_capacity];
  }
  [[nodiscard]] double homotopy_at(std::size_t i) const { return homotopy_log[i % log_capacity]; }

  // Detector transfer and its slope.
  [[nodiscard]] double detector_argument(double sense) const noexcept {
    return parts.detector_gain * (sense * sense - parts.threshold * parts.threshold);
  }
  void detector(double sense, double& t_value, double& slope) const noexcept {
    const double arg = detector_argument(sense);
    if (std::abs(arg) >= 22.0) {
      t_value = arg > 0.0 ? 1.0 : 0.0;
      slope = 0.0;
      return;
    }
    const double t = std::tanh(arg);
    t_value = 0.5 * (1.0 + t);
    slope = 0.5 * (1.0 - t * t) * parts.detector_gain * 2.0 * sense;
  }

  void evaluate(std::span<const double> xs, bool dc, bool with_jacobian) noexcept {
    shortest_h = std::min(shortest_h, h);
    if (with_jacobian && phase == Phase::first) homotopy_log[homotopy_calls++ % log_capacity] = homotopy;
    if (with_jacobian && phase == Phase::first && !dc && logged_calls < log_capacity) {
      CallStart& start = call_log[logged_calls++];
      start = CallStart{call_set.size(), budget, {}};
      std::copy(xs.begin(), xs.end(), start.x.begin());
    }
    const ClipperParts& p = parts;
    const double va = xs[a], vo = xs[o], vj = xs[j], vs = xs[s], vd = xs[d];

    // Capacitor, trapezoidal; no current in the operating-point form.
    const double gc = dc ? 0.0 : 2.0 * p.c1 / h;
    const double ic = dc ? 0.0 : (va - history[0].v) * gc - history[0].i;
    candidate_history[0] = HistoryPair{va, ic};

    double id = 0.0, gd = 0.0;
    diode_pair(vj, id, gd);

    double t = 0.0, dt = 0.0;
    detector(vs, t, dt);
    const double z = vd - p.drive * homotopy * t;
    const bool pulling = std::abs(z) < p.drive_window;
    const double shunt = p.shunt * vd / p.drive;

    f[a] = (va - input) / p.r1 + ic + (va - vj) / p.rs + (va - vo) / p.r2;
    f[o] = (vo - va) / p.r2 + vo / p.r3 + shunt * vo;
    f[j] = (vj - va) / p.rs + id;
    f[s] = vs - p.sense_gain * input;
    f[d] = std::clamp(z, -p.drive_window, p.drive_window);
    if (!with_jacobian) return;

    jac.fill(0.0);
    add_jacobian(a, a, 1.0 / p.r1 + gc + 1.0 / p.rs + 1.0 / p.r2);
    add_jacobian(a, j, -1.0 / p.rs);
    add_jacobian(a, o, -1.0 / p.r2);
    add_jacobian(o, a, -1.0 / p.r2);
    add_jacobian(o, o, 1.0 / p.r2 + 1.0 / p.r3 + shunt);
    add_jacobian(o, d, p.shunt * vo / p.drive);
    add_jacobian(j, a, -1.0 / p.rs);
    add_jacobian(j, j, 1.0 / p.rs + gd);
    add_jacobian(s, s, 1.0);
    add_jacobian(d, d, pulling ? 1.0 : 0.0);
    add_jacobian(d, s, pulling ? -p.drive * homotopy * dt : 0.0);
  }

  // The same call by the engine's general path.
  bool general_newton(bool dc, std::span<const std::size_t> set, Count count = Count::counted) noexcept {
    return newton_general(dc, set, count);
  }

  void set_sources(double u) noexcept {
    input = u;
    sources_log[sources_calls++ % log_capacity] = u;
  }

  // The driver has no dynamics: put it at its static value and solve the rest.
  bool fast_solve() noexcept {
    ++fast_calls;
    if (!fast_available) return false;
    double t = 0.0, dt = 0.0;
    detector(parts.sense_gain * input, t, dt);
    x[d] = parts.drive * homotopy * t;
    if (fast_gives_up) return false;
    if (fast_solves_then_fails) {
      newton(false, reduced_set, Count::uncounted);
      return false;
    }
    if (!newton(false, reduced_set, Count::uncounted)) return false;
    for (const double v : x) {
      if (!std::isfinite(v)) return false;
    }
    commit_history();
    settle_pending_ = true;
    if (fast_poisons < n) x[fast_poisons] = std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  [[nodiscard]] bool near_threshold() const noexcept {
    const double predicted = prev_x[s] + last_change[s];
    const double w = 2.0 * std::abs(last_change[s]) + 0.02;
    return std::abs(predicted - parts.threshold) < w || std::abs(predicted + parts.threshold) < w;
  }

  [[nodiscard]] bool both_detectors_off() const noexcept { return detector_argument(x[s]) <= -22.0; }

  void apply_latch() noexcept {
    ++apply_latch_calls;
    if (!settle_pending_) return;
    settle_pending_ = false;
    ++latch_settles;
    newton(false, latch_set, Count::uncounted);
  }

  void latch_switch() noexcept {
    ++latch_switch_calls;
    const std::size_t heading = std::abs(x[s]) > parts.threshold ? 1 : 0;
    const std::size_t present = x[d] > 0.5 * parts.drive ? 1 : 0;
    if (heading != present && latch_valid_[heading]) x[d] = latch_values_[heading];
  }

  void store_latch() noexcept {
    ++store_latch_calls;
    const std::size_t side = x[d] > 0.5 * parts.drive ? 1 : 0;
    latch_values_[side] = x[d];
    latch_valid_[side] = true;
  }

  void reset_circuit() noexcept {
    ++reset_calls;
    settle_pending_ = false;
    slots_ = {};
  }

 private:
  static EngineLayout layout() {
    EngineLayout l;
    l.unknowns = n;
    l.history_pairs = 1;
    l.relative = {true, true, false, true, false};
    l.hold_small = {false, false, false, false, true};
    l.block_sets = {{a, o, j}, {s}, {d}};
    l.latch_set = {d};
    l.reduced_set = {a, o, j, s};
    l.output = o;
    return l;
  }

  // Junction exponential with linear continuation past the exponent limit,
  // and the voltage limiting of later iterations against the previous one.
  struct Slot {
    double v_old = 0.0;
  };
  double limit_junction(double v, Slot& slot) noexcept {
    const double nvt = parts.nvt;
    if (phase == Phase::first) {
      slot.v_old = v;
      return v;
    }
    if (phase == Phase::plain) return v;
    const double vcrit = nvt * std::log(nvt / (std::sqrt(2.0) * parts.is));
    double v_lim = v;
    if (v > vcrit && std::abs(v - slot.v_old) > 2.0 * nvt) {
      if (slot.v_old <= 0.0) {
        v_lim = nvt * std::log(v / nvt);
      } else {
        const double arg = 1.0 + (v - slot.v_old) / nvt;
        v_lim = arg > 0.0 ? slot.v_old + nvt * std::log(arg) : vcrit;
      }
    }
    if (v_lim != v) reiterate = true;
    slot.v_old = v_lim;
    return v_lim;
  }
  void junction(double v, Slot& slot, double& current, double& slope) noexcept {
    const double nvt = parts.nvt;
    const double cap = std::min(std::log(1.0 / parts.is), 40.0);
    const double vl = limit_junction(v, slot);
    const double u = vl / nvt;
    const double e = u < cap ? std::exp(u) : std::exp(cap) * (1.0 + u - cap);
    const double de = std::exp(std::min(u, cap));
    current = parts.is * (e + de * (v - vl) / nvt - 1.0);
    slope = parts.is * de / nvt;
  }
  void diode_pair(double v, double& current, double& slope) noexcept {
    double i_f = 0.0, g_f = 0.0, i_r = 0.0, g_r = 0.0;
    junction(v, slots_[0], i_f, g_f);
    junction(-v, slots_[1], i_r, g_r);
    current = i_f - i_r + 1e-9 * v;
    slope = g_f + g_r + 1e-9;
  }

  std::array<Slot, 2> slots_{};
  bool settle_pending_ = false;
  std::array<double, 2> latch_values_{};
  std::array<bool, 2> latch_valid_{};
};

}  // namespace fusko::limiter::test_support
