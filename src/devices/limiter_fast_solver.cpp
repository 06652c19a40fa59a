// The opto limiter's fast solver: the driver tables it is built on, and the
// one-dimensional search for the comparator overdrive that is consistent with
// the audio path. Every trial solves only the reduced set (the driver held)
// with the light drive frozen at the table's value for the trial overdrive.
#include <algorithm>
#include <cmath>

#include "devices/opto_limiter.hpp"
#include "limiter_engine/fixed_array.hpp"

namespace fusko::devices {

namespace {

constexpr double lowest = DriverTables::lowest;
constexpr double highest = DriverTables::highest;
constexpr double accepted = 1e-6;  // V of the overdrive residual
constexpr int refinement_steps = 3;
constexpr int bracketed_evaluations = 50;

struct Point {
  double s;
  double e;
};

}  // namespace

void OptoLimiter::build_driver_tables() {
  // Each point solves the driver alone at the operating point, with the upper
  // comparator shown the point's overdrive; each starts where the last ended.
  const limiter::FixedArray<double> x_rest = x;
  const limiter::FixedArray<limiter::HistoryPair> history_rest = history;
  const double v21 = unknown_voltage(opto::detector_in);
  const double v11 = upper_reference();
  for (std::size_t k = 0; k < DriverTables::points; ++k) {
    const double s = DriverTables::overdrive(k);
    offset = s + v11 - v21;
    const bool converged = newton(true, latch_set, limiter::Count::uncounted);
    evaluate(x, true, false);  // the LED current at the point (the call's own final evaluation keeps only the history)
    tables_.set_current(k, 1000.0 * cell_led_current_, converged);
  }
  offset = 0.0;
  x.copy_from(x_rest);
  history.copy_from(history_rest);
  tables_.finish(settings_.cell);
}

std::optional<double> OptoLimiter::solve_at(double s) noexcept {
  frozen_drive = tables_.light_at(s);
  // Most trials are rejected: only an accepted one needs its final
  // evaluation, which accept_fast makes.
  skip_final = true;
  if (!newton(false, reduced_set, limiter::Count::uncounted)) return std::nullopt;
  return unknown_voltage(opto::detector_in);
}

bool OptoLimiter::fail_fast() noexcept {
  frozen_drive = std::numeric_limits<double>::quiet_NaN();
  fast_record.present = false;
  return false;
}

bool OptoLimiter::accept_fast(double side, double s) noexcept {
  // The final evaluation solve_at left out, with the trial's frozen drive:
  // the history committed below is that of this x.
  history_only = true;
  evaluate(x, false, false);
  history_only = false;
  frozen_drive = std::numeric_limits<double>::quiet_NaN();
  for (const double v : x) {
    if (!std::isfinite(v)) return fail_fast();
  }
  fast_record = FastRecord{true, side, s};
  // Only a solution that stands leaves an override for the next apply_latch.
  current_override = tables_.current_at(s);
  commit_history();
  return true;
}

void OptoLimiter::note_slope(double s0, double e0, double s1, double e1) noexcept {
  const double l0 = tables_.light_at(s0);
  const double l1 = tables_.light_at(s1);
  if (l1 == l0) return;
  const double slope = (e1 - e0) / (l1 - l0);
  fast_slope = FastSlope{slope, slope < 0.0 && std::isfinite(slope)};
}

bool OptoLimiter::fast_solve() noexcept {
  if (!tables_.valid()) return fail_fast();
  if (!tables_.light_is_for(settings_.cell)) tables_.compute_light(settings_.cell);
  const double upper = upper_reference();
  const double lower = lower_reference();
  const double mid = 0.5 * (upper + lower);
  const FastRecord record = fast_record;
  fast_record.present = false;

  double side = 1.0;
  // The residual: the comparator's actual overdrive against the assumed one.
  const auto residual = [&](double v21, double s) { return side * (v21 - (side > 0.0 ? upper : lower)) - s; };
  std::optional<Point> lo;  // e > 0: the assumed overdrive is too small
  std::optional<Point> hi;  // e < 0: too large
  Point last{lowest, 0.0};  // the latest evaluation, for the slope
  bool fresh = true;
  bool from_bottom = false;  // go straight to the top of the range (3b)

  if (record.present) {
    const double sp = record.overdrive;
    const std::optional<double> v = solve_at(sp);
    if (!v) return fail_fast();
    // Still on the recorded detector's side of the window's middle?
    if ((*v - mid) * record.side > 0.0) {
      fresh = false;
      side = record.side;
      Point p{sp, residual(*v, sp)};
      last = p;
      if (std::abs(p.e) < accepted) return accept_fast(side, sp);
      if ((p.e < 0.0 && sp == lowest) || (p.e > 0.0 && sp == highest)) return accept_fast(side, sp);
      (p.e < 0.0 ? hi : lo) = p;
      if (settings_.fast_refine) {
        for (int step = 0; step < refinement_steps && !(lo && hi); ++step) {
          double next = step == 0 && fast_slope.usable
                            ? tables_.overdrive_for_light(tables_.light_at(p.s) - p.e / fast_slope.value)
                            : p.s + p.e;
          next = std::clamp(next, lowest, highest);
          if (next == p.s) break;
          const std::optional<double> vn = solve_at(next);
          if (!vn) return fail_fast();
          const Point q{next, residual(*vn, next)};
          note_slope(p.s, p.e, q.s, q.e);
          last = q;
          if (std::abs(q.e) < accepted) return accept_fast(side, q.s);
          if (q.e > 0.0) {
            if (!lo || q.s > lo->s) lo = q;
          } else {
            if (!hi || q.s < hi->s) hi = q;
          }
          p = q;
        }
      }
      if (!(lo && hi)) {
        if (lo) {
          from_bottom = true;
        } else {
          const std::optional<double> vb = solve_at(lowest);
          if (!vb) return fail_fast();
          const double e = residual(*vb, lowest);
          if (e <= accepted) return accept_fast(side, lowest);
          lo = Point{lowest, e};
          last = *lo;
        }
      }
    }
  }

  if (fresh) {
    // No detector assumed yet: start with the driver off.
    const std::optional<double> v = solve_at(lowest);
    if (!v) return fail_fast();
    side = *v >= mid ? 1.0 : -1.0;
    const double e = residual(*v, lowest);
    if (e <= accepted) return accept_fast(side, lowest);
    lo = Point{lowest, e};
    last = *lo;
    from_bottom = true;
  }
  if (from_bottom) {
    const std::optional<double> v = solve_at(highest);
    if (!v) return fail_fast();
    const double e = residual(*v, highest);
    if (e >= -accepted) return accept_fast(side, highest);
    hi = Point{highest, e};
    last = *hi;
  }

  // Bracketed search in the light-drive domain, where the residual is close
  // to linear; the end kept twice in a row has its residual halved.
  int replaced_before = 0;  // +1 upper end, −1 lower end
  for (int evaluation = 0; evaluation < bracketed_evaluations; ++evaluation) {
    const double l_lo = tables_.light_at(lo->s);
    const double l_hi = tables_.light_at(hi->s);
    const double l_star = (l_lo * hi->e - l_hi * lo->e) / (hi->e - lo->e);
    double s = tables_.overdrive_for_light(l_star);
    if (!(s > lo->s && s < hi->s)) {
      s = 0.5 * (lo->s + hi->s);
      if (!(s > lo->s && s < hi->s)) {
        // The bracket has shrunk to neighbouring numbers: take its better end.
        const double end = std::abs(lo->e) < std::abs(hi->e) ? lo->s : hi->s;
        if (!solve_at(end)) return fail_fast();
        return accept_fast(side, end);
      }
    }
    const std::optional<double> v = solve_at(s);
    if (!v) return fail_fast();
    const Point q{s, residual(*v, s)};
    note_slope(last.s, last.e, q.s, q.e);
    last = q;
    if (std::abs(q.e) < accepted) return accept_fast(side, s);
    if (q.e <= 0.0) {
      hi = q;
      if (replaced_before == 1) lo->e *= 0.5;
      replaced_before = 1;
    } else {
      lo = q;
      if (replaced_before == -1) hi->e *= 0.5;
      replaced_before = -1;
    }
  }
  return fail_fast();
}

}  // namespace fusko::devices
