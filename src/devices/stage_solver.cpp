#include "devices/stage_solver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "circuit/assemble.hpp"
#include "util/lanes.hpp"
#include "util/require.hpp"

namespace fusko::devices {
namespace {

// Two stages' numbers side by side, each lane rounding as the scalar code.
namespace lanes = util::lanes;
using lanes::Mask;
using lanes::Pair;

// The linear part, reduced onto the transistor's terminals (base 3,
// collector 4, emitter 6), and how the eliminated nodes follow them; T is a
// double, or a Pair of two stages side by side.
template <class T>
struct ReducedOf {
  // Reduced node balances: F = a·(V3, V4, V6) − b + transistor currents.
  T a33, a34, a43, a44, a66;
  T b3, b4, b6;
  // V2 = (c2 − d23·V3)·k2, V1 = (c1 − d12·V2)·k1, V5 = (c5 − d54·V4)·k5,
  // with k the reciprocal of each node's reduced self-conductance.
  T c1, d12, k1;
  T c2, d23, k2;
  T c5, d54, k5;
};
using Reduced = ReducedOf<double>;

bool same_bits(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

void update_fixed(const StageValues& v, StageFixedTerms& f) noexcept {
  const std::array<double, 8> key{v.g1, v.g12, v.g23, v.g34, v.g45, v.g5, v.g6, v.g3};
  if (f.valid) {
    bool same = true;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < key.size(); ++i) same &= same_bits(key[i], f.key[i]);
    if (same) return;
  }
  constexpr double gmin = mna::kGmin;
  f.key = key;
  f.valid = true;
  const double j11 = gmin + v.g1 + v.g12;
  f.g12_gmin = gmin + v.g12;
  f.j12 = -v.g12;
  f.j23 = -v.g23;
  f.j33 = gmin + v.g23 + v.g34 + v.g3;
  f.j34 = -v.g34;
  const double j44 = gmin + v.g34 + v.g45;
  f.j45 = -v.g45;
  const double j55 = gmin + v.g45 + v.g5;
  f.j66 = gmin + v.g6;
  f.k1 = 1.0 / j11;
  f.j12_j12_k1 = f.j12 * f.j12 * f.k1;
  f.j23_j23 = f.j23 * f.j23;
  f.k5 = 1.0 / j55;
  f.a44 = j44 - f.j45 * f.j45 * f.k5;
}

// The same operations in the same order as a reduction from scratch; only the
// terms that f holds are not computed again. fixed(&StageFixedTerms::m),
// value(&StageValues::m) and source(k) give the inputs as T: a double, or the
// Pair of two stages, so that both lanes reduce in one pass.
template <class T, class Fixed, class Value, class Source>
[[gnu::always_inline]] inline ReducedOf<T> reduce_with(Fixed fixed, Value value, Source source) noexcept {
  const T j12 = fixed(&StageFixedTerms::j12), k1 = fixed(&StageFixedTerms::k1);
  const T j23 = fixed(&StageFixedTerms::j23), j45 = fixed(&StageFixedTerms::j45), k5 = fixed(&StageFixedTerms::k5);
  const T j22 = fixed(&StageFixedTerms::g12_gmin) + value(&StageValues::g2) + value(&StageValues::g23);
  ReducedOf<T> r;  // every field is set below
  r.k1 = k1;
  r.d12 = j12;
  r.c1 = source(1);
  // Node 1 into node 2, node 2 into node 3, node 5 into node 4.
  r.k2 = 1.0 / (j22 - fixed(&StageFixedTerms::j12_j12_k1));
  r.c2 = source(2) - j12 * source(1) * k1;
  r.d23 = j23;
  r.k5 = k5;
  r.d54 = j45;
  r.c5 = source(5);
  r.a33 = fixed(&StageFixedTerms::j33) - fixed(&StageFixedTerms::j23_j23) * r.k2;
  r.b3 = source(3) - j23 * r.c2 * r.k2;
  r.a34 = fixed(&StageFixedTerms::j34);
  r.a43 = r.a34;
  r.a44 = fixed(&StageFixedTerms::a44);
  r.b4 = source(4) - j45 * source(5) * k5;
  r.a66 = fixed(&StageFixedTerms::j66);
  r.b6 = source(6);
  return r;
}

Reduced reduce(const StageFixedTerms& f, const StageValues& v) noexcept {
  return reduce_with<double>([&](double StageFixedTerms::*m) noexcept { return f.*m; },
                             [&](double StageValues::*m) noexcept { return v.*m; },
                             [&](std::size_t k) noexcept { return v.source[k]; });
}

template <class T>
void follow_terminals(const ReducedOf<T>& r, const T& v3, const T& v4, T& v1, T& v2, T& v5) noexcept {
  v2 = (r.c2 - r.d23 * v3) * r.k2;
  v1 = (r.c1 - r.d12 * v2) * r.k1;
  v5 = (r.c5 - r.d54 * v4) * r.k5;
}

void follow(const Reduced& r, std::array<double, 6>& x) noexcept { follow_terminals(r, x[2], x[3], x[0], x[1], x[4]); }

// The junction exponential of each lane, with its derivative.
[[gnu::always_inline]] inline double junction_exp(double u, double& derivative) noexcept {
  return mna::lexp(u, derivative);
}
[[gnu::always_inline]] inline Pair junction_exp(Pair u, Pair& derivative) noexcept {
  double d0, d1;
  const double e0 = mna::lexp(u[0], d0);
  const double e1 = mna::lexp(u[1], d1);
  derivative = Pair{d0, d1};
  return Pair{e0, e1};
}

// The Newton system of the reduced equations at the terminals (vb, vc, ve):
// rows base, collector, emitter, columns V3, V4, V6, right-hand side −F; the
// transistor as the generic engine stamps it (NPN, collector 4, base 3,
// emitter 6).
template <class T>
[[gnu::always_inline]] inline void linearise_at(const ReducedOf<T>& r, const StageTransistor& q, const T& vb,
                                                const T& vc, const T& ve, StageRowOf<T>& base,
                                                StageRowOf<T>& collector, StageRowOf<T>& emitter) noexcept {
  const double is_f = q.is / q.beta_f;
  const double is_r = q.is / q.beta_r;
  T ef_d, er_d;
  // A multiplication by 1/Vt: the divisions it replaces lie on the chain from
  // one iterate to the next.
  constexpr double inv_vt = 1.0 / mna::kThermalVoltage;
  const T ef = junction_exp((vb - ve) * inv_vt, ef_d);
  const T er = junction_exp((vb - vc) * inv_vt, er_d);
  const T ic = q.is * (ef - er) - is_r * (er - 1.0);
  const T ib = is_f * (ef - 1.0) + is_r * (er - 1.0);
  const T efv = ef_d * inv_vt;
  const T erv = er_d * inv_vt;
  const T d1c = q.is * efv;
  const T d2c = -q.is * erv - is_r * erv;
  const T d1b = is_f * efv;
  const T d2b = is_r * erv;
  const T d1e = -(d1c + d1b);
  const T d2e = -(d2c + d2b);

  base = {r.a33 + d1b + d2b, r.a34 - d2b, -d1b, -(r.a33 * vb + r.a34 * vc - r.b3 + ib)};
  collector = {r.a43 + d1c + d2c, r.a44 - d2c, -d1c, -(r.a43 * vb + r.a44 * vc - r.b4 + ic)};
  emitter = {d1e + d2e, -d2e, r.a66 - d1e, -(r.a66 * ve - r.b6 - (ic + ib))};
}

void linearise(const Reduced& r, const StageTransistor& q, const std::array<double, 6>& x, StageRow& base,
               StageRow& collector, StageRow& emitter) noexcept {
  linearise_at(r, q, x[2], x[3], x[5], base, collector, emitter);
}

// Cramer's rule on the rows t, m, l: the four determinants share their 2×2
// minors, and the one division starts as soon as the rows are known (three
// divisions by d measured slower than its reciprocal multiplied in).
template <class T>
[[gnu::always_inline]] inline void cramer(const StageRowOf<T>& t, const StageRowOf<T>& m, const StageRowOf<T>& l,
                                          T (&s)[3]) noexcept {
  const T ab_ml = m.a * l.b - m.b * l.a, ab_tl = t.a * l.b - t.b * l.a, ab_tm = t.a * m.b - t.b * m.a;
  const T ac_ml = m.a * l.c - m.c * l.a, ac_tl = t.a * l.c - t.c * l.a, ac_tm = t.a * m.c - t.c * m.a;
  const T bc_ml = m.b * l.c - m.c * l.b, bc_tl = t.b * l.c - t.c * l.b, bc_tm = t.b * m.c - t.c * m.b;
  const T d = t.c * ab_ml - m.c * ab_tl + l.c * ab_tm;
  const T d0 = t.r * bc_ml - m.r * bc_tl + l.r * bc_tm;
  const T d1 = m.r * ac_tl - t.r * ac_ml - l.r * ac_tm;
  const T d2 = t.r * ab_ml - m.r * ab_tl + l.r * ab_tm;
  const T inv = 1.0 / d;
  s[0] = d0 * inv;
  s[1] = d1 * inv;
  s[2] = d2 * inv;
}

// Column 0 pivoted into `top`, u0 and v0 the other two rows in their order
// after the exchange. The elimination only decides the second pivot and the
// singular column; each row order has its own inlined copy, so the rows stay
// in registers.
[[gnu::always_inline]] inline int solve_pivoted(const StageRow& top, const StageRow& u0, const StageRow& v0,
                                                double (&s)[3]) noexcept {
  const double k0 = 1.0 / top.a;
  const double lu = u0.a * k0, lv = v0.a * k0;
  const double ub = u0.b - lu * top.b, vb = v0.b - lv * top.b;
  const double uc = u0.c - lu * top.c, vc = v0.c - lv * top.c;
  const bool exchange = std::fabs(vb) > std::fabs(ub);
  const double mid_b = exchange ? vb : ub, mid_c = exchange ? vc : uc;
  const double low_b = exchange ? ub : vb, low_c0 = exchange ? uc : vc;
  if (!(std::fabs(mid_b) >= mna::kPivotFloor)) return 1;
  const double low_c = low_c0 - low_b * (1.0 / mid_b) * mid_c;
  if (!(std::fabs(low_c) >= mna::kPivotFloor)) return 2;
  if (exchange) {
    cramer(top, v0, u0, s);
  } else {
    cramer(top, u0, v0, s);
  }
  return -1;
}

}  // namespace

int solve_terminal_system(const StageRow& row0, const StageRow& row1, const StageRow& row2, double (&s)[3]) noexcept {
  const double m0 = std::fabs(row0.a), m1 = std::fabs(row1.a), m2 = std::fabs(row2.a);
  int p = 0;
  double largest = m0;
  if (m1 > largest) {
    largest = m1;
    p = 1;
  }
  if (m2 > largest) {
    largest = m2;
    p = 2;
  }
  if (!(largest >= mna::kPivotFloor)) return 0;
  if (p == 0) return solve_pivoted(row0, row1, row2, s);
  if (p == 1) return solve_pivoted(row1, row0, row2, s);
  return solve_pivoted(row2, row1, row0, s);
}

namespace {

constexpr std::array<std::uint32_t, 3> node_column{2, 3, 5};  // 0-based node of each reduced unknown

// Whether an eliminated node could leave the finite range during a newton
// call from x: each iteration moves a terminal by at most max_step, which
// bounds every terminal and so every node that follows them. False also when
// x or the coefficients are not finite.
bool follow_stays_finite(const Reduced& r, const std::array<double, 6>& x, std::uint32_t max_iterations,
                         double max_step) noexcept {
  constexpr double ceiling = 1e300;  // far below the largest double, whatever the rounding of the bounds
  const double m = std::max({std::fabs(x[2]), std::fabs(x[3]), std::fabs(x[5])}) +
                   static_cast<double>(max_iterations) * max_step;
  const double b2 = (std::fabs(r.c2) + std::fabs(r.d23) * m) * std::fabs(r.k2);
  const double b1 = (std::fabs(r.c1) + std::fabs(r.d12) * b2) * std::fabs(r.k1);
  const double b5 = (std::fabs(r.c5) + std::fabs(r.d54) * m) * std::fabs(r.k5);
  return b2 < ceiling && b1 < ceiling && b5 < ceiling;
}

mna::NewtonOutcome newton(const Reduced& r, const StageTransistor& q, std::array<double, 6>& x,
                          std::uint32_t max_iterations, double max_step, double tolerance) noexcept {
  // The iteration reads only the terminals. The other nodes follow them when
  // the call returns (from the same terminals, so to the same bits as after
  // every iteration); within it they are needed only where they might stop
  // being finite, which ends the iteration.
  const bool check_followed = !follow_stays_finite(r, x, max_iterations, max_step);
  const auto done = [&](mna::NewtonStatus status, std::uint32_t column, std::uint32_t k) noexcept {
    follow(r, x);
    return mna::NewtonOutcome{status, column, k};
  };
  double damping = 1.0;
  double previous = std::numeric_limits<double>::infinity();
  for (std::uint32_t k = 0; k < max_iterations; ++k) {
    StageRow base, collector, emitter;
    linearise(r, q, x, base, collector, emitter);
    double step[3];
    const int singular = solve_terminal_system(base, collector, emitter, step);
    if (singular >= 0) return done(mna::NewtonStatus::Singular, node_column[static_cast<std::size_t>(singular)], k + 1);
    if (!(std::isfinite(step[0]) && std::isfinite(step[1]) && std::isfinite(step[2])))
      return done(mna::NewtonStatus::NotConverged, 0, k + 1);
    // The eliminated nodes move by less than the terminal beside them, so
    // the clamp and the convergence measure need only these three.
    double largest = 0.0;
    bool finite = true;
#pragma GCC unroll 3
    for (std::size_t i = 0; i < 3; ++i) {
      const double s = std::clamp(damping * step[i], -max_step, max_step);
      double& v = x[node_column[i]];
      v += s;
      finite &= std::isfinite(v);
      largest = std::max(largest, std::fabs(s));
    }
    if (check_followed) {
      follow(r, x);
      finite &= std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[4]);
    }
    if (!finite) return done(mna::NewtonStatus::NotConverged, 0, k + 1);
    if (largest < tolerance) return done(mna::NewtonStatus::Converged, 0, k + 1);
    if (k >= 9 && largest > 0.9 * previous) {
      damping = std::max(0.6 * damping, 0.05);
    } else if (largest < 0.3 * previous) {
      damping = std::min(1.5 * damping, 1.0);
    }
    previous = largest;
  }
  return done(mna::NewtonStatus::NotConverged, 0, max_iterations);
}

// x0 is copied before x is written: they may alias.
mna::SolveResult solve_reduced(const Reduced& r, const StageTransistor& q, const std::array<double, 6> x0,
                               std::uint32_t max_iterations, double tolerance, std::array<double, 6>& x) noexcept {
  x = x0;
  mna::SolveResult result;
  mna::NewtonOutcome outcome = newton(r, q, x, max_iterations, 1.0, tolerance);
  result.attempts = 1;
  result.iterations = outcome.iterations;
  if (outcome.status == mna::NewtonStatus::NotConverged) {
    x = x0;
    outcome = newton(r, q, x, mna::kRetryIterations, mna::kRetryMaxStep, tolerance);
    result.attempts = 2;
    result.iterations += outcome.iterations;
  }
  result.status = outcome.status;
  result.column = outcome.column;
  return result;
}

// A row from each lane's choice of two.
using lanes::blend;
[[gnu::always_inline]] inline StageRowOf<Pair> blend(Mask m, const StageRowOf<Pair>& a,
                                                      const StageRowOf<Pair>& b) noexcept {
  return {blend(m, a.a, b.a), blend(m, a.b, b.b), blend(m, a.c, b.c), blend(m, a.r, b.r)};
}

// solve_pivoted in each lane, column 0 pivoted into top: returns the lanes
// whose second or third pivot lies below the floor. When both lanes keep (or
// both exchange) the lower rows, a branch picks the one order to solve, as
// the scalar solve's branch does; otherwise both orders are solved and each
// lane selects its own.
[[gnu::always_inline]] inline Mask solve_pivoted_lanes(const StageRowOf<Pair>& top, const StageRowOf<Pair>& u0,
                                                       const StageRowOf<Pair>& v0, Pair (&s)[3]) noexcept {
  const Pair k0 = 1.0 / top.a;
  const Pair lu = u0.a * k0, lv = v0.a * k0;
  const Pair ub = u0.b - lu * top.b, vb = v0.b - lv * top.b;
  const Pair uc = u0.c - lu * top.c, vc = v0.c - lv * top.c;
  const Mask exchange = lanes::abs(vb) > lanes::abs(ub);
  const Pair mid_b = blend(exchange, vb, ub), mid_c = blend(exchange, vc, uc);
  const Pair low_b = blend(exchange, ub, vb), low_c0 = blend(exchange, uc, vc);
  const Pair low_c = low_c0 - low_b * (1.0 / mid_b) * mid_c;
  const Mask regular = (lanes::abs(mid_b) >= mna::kPivotFloor) & (lanes::abs(low_c) >= mna::kPivotFloor);
  switch (lanes::held(exchange)) {
    case 0: cramer(top, u0, v0, s); break;
    case lanes::both: cramer(top, v0, u0, s); break;
    default: {
      Pair kept[3], exchanged[3];
      cramer(top, u0, v0, kept);
      cramer(top, v0, u0, exchanged);
#pragma GCC unroll 3
      for (std::size_t i = 0; i < 3; ++i) s[i] = blend(exchange, exchanged[i], kept[i]);
    }
  }
  return ~regular;
}

// solve_terminal_system in each lane: the pivot rows chosen per lane, by a
// branch where both lanes choose the same and by selects (which only reorder
// the same rows) where they differ. Returns the lanes that the scalar solve
// finds singular (in any column); s holds the other lanes' solutions.
Mask solve_terminal_lanes(const StageRowOf<Pair>& row0, const StageRowOf<Pair>& row1, const StageRowOf<Pair>& row2,
                          Pair (&s)[3]) noexcept {
  const Pair m0 = lanes::abs(row0.a), m1 = lanes::abs(row1.a), m2 = lanes::abs(row2.a);
  const Mask p1 = m1 > m0;
  const Pair largest01 = blend(p1, m1, m0);
  const Mask p2 = m2 > largest01;
  const Pair largest = blend(p2, m2, largest01);
  const Mask small = ~(largest >= mna::kPivotFloor);
  // Row orders (top, u0, v0): 0 1 2, 1 0 2 or 2 1 0.
  const int second = lanes::held(p1 & ~p2), third = lanes::held(p2);
  if (second == 0 && third == 0) return small | solve_pivoted_lanes(row0, row1, row2, s);
  if (second == lanes::both) return small | solve_pivoted_lanes(row1, row0, row2, s);
  if (third == lanes::both) return small | solve_pivoted_lanes(row2, row1, row0, s);
  return small | solve_pivoted_lanes(blend(p2, row2, blend(p1, row1, row0)), blend(p1 & ~p2, row0, row1),
                                     blend(p2, row0, row2), s);
}

// follow_stays_finite in each lane, from the terminals v.
Mask follow_stays_finite_lanes(const ReducedOf<Pair>& r, const Pair (&v)[3], std::uint32_t max_iterations,
                               double max_step) noexcept {
  constexpr double ceiling = 1e300;
  // std::max of a list keeps the first of equal values and a leading NaN.
  const Pair a2 = lanes::abs(v[0]), a3 = lanes::abs(v[1]), a5 = lanes::abs(v[2]);
  const Pair a23 = blend(a2 < a3, a3, a2);
  const Pair m = blend(a23 < a5, a5, a23) + static_cast<double>(max_iterations) * max_step;
  const Pair b2 = (lanes::abs(r.c2) + lanes::abs(r.d23) * m) * lanes::abs(r.k2);
  const Pair b1 = (lanes::abs(r.c1) + lanes::abs(r.d12) * b2) * lanes::abs(r.k1);
  const Pair b5 = (lanes::abs(r.c5) + lanes::abs(r.d54) * m) * lanes::abs(r.k5);
  return (b2 < ceiling) & (b1 < ceiling) & (b5 < ceiling);
}

// The newton call of a try (at most try_iterations with a 1 V clamp, the
// damping 1 throughout) in the lanes `active`, from the terminals v. Returns
// the lanes that converged, with their terminals in v, and each lane's
// iterations.
Mask newton_try_lanes(const ReducedOf<Pair>& r, const StageTransistor& q, Pair (&v)[3], Mask active,
                      std::uint32_t try_iterations, double tolerance, std::uint32_t (&iterations)[2]) noexcept {
  Mask converged{0, 0};
  for (std::uint32_t k = 0; k < try_iterations; ++k) {
    StageRowOf<Pair> base, collector, emitter;
    linearise_at(r, q, v[0], v[1], v[2], base, collector, emitter);
    Pair step[3];
    const Mask singular = solve_terminal_lanes(base, collector, emitter, step);
    Mask ok = ~singular & lanes::finite(step[0]) & lanes::finite(step[1]) & lanes::finite(step[2]);
    Pair largest{0.0, 0.0};
#pragma GCC unroll 3
    for (std::size_t i = 0; i < 3; ++i) {
      // std::clamp and std::max as the scalar solve computes them; 1.0 · step is step.
      const Pair s = blend(step[i] < -1.0, Pair{-1.0, -1.0}, blend(1.0 < step[i], Pair{1.0, 1.0}, step[i]));
      const Pair moved = v[i] + s;
      ok &= lanes::finite(moved);
      // Masked lanes keep their terminals.
      v[i] = blend(active, moved, v[i]);
      const Pair size = lanes::abs(s);
      largest = blend(largest < size, size, largest);
    }
    const Mask ends = active & (~ok | (largest < tolerance));
    const Mask arrived = ends & ok;
    converged |= arrived;
    if (ends[0]) iterations[0] = k + 1;
    if (ends[1]) iterations[1] = k + 1;
    active &= ~ends;
    if (!lanes::any(active)) break;
  }
  if (active[0]) iterations[0] = try_iterations;
  if (active[1]) iterations[1] = try_iterations;
  return converged;
}

}  // namespace

mna::SolveResult StageSolver::solve(const StageValues& values, const StageTransistor& q,
                                   const std::array<double, 6>& x0, std::uint32_t max_iterations, double tolerance,
                                   std::array<double, 6>& x) noexcept {
  update_fixed(values, fixed_);
  return solve_reduced(reduce(fixed_, values), q, x0, max_iterations, tolerance, x);
}

mna::SolveResult StageSolver::solve(const StageValues& values, const StageTransistor& q,
                                   const std::array<double, 6>& x0, const StageTerminals& predicted,
                                   std::uint32_t try_iterations, std::uint32_t max_iterations, double tolerance,
                                   std::array<double, 6>& x) noexcept {
  update_fixed(values, fixed_);
  const Reduced r = reduce(fixed_, values);
  std::array<double, 6> tried = x0;
#pragma GCC unroll 3
  for (std::size_t i = 0; i < 3; ++i) tried[node_column[i]] = predicted[i];
  const mna::NewtonOutcome outcome = newton(r, q, tried, try_iterations, 1.0, tolerance);
  if (outcome.converged()) {
    x = tried;
    return {mna::NewtonStatus::Converged, 0, outcome.iterations, 1};
  }
  mna::SolveResult result = solve_reduced(r, q, x0, max_iterations, tolerance, x);
  result.iterations += outcome.iterations;
  return result;
}

std::array<bool, 2> solve_terminal_pair(const std::array<StageRow, 3>& a, const std::array<StageRow, 3>& b,
                                        double (&sa)[3], double (&sb)[3]) noexcept {
  std::array<StageRowOf<Pair>, 3> rows;
  for (std::size_t i = 0; i < 3; ++i)
    rows[i] = {Pair{a[i].a, b[i].a}, Pair{a[i].b, b[i].b}, Pair{a[i].c, b[i].c}, Pair{a[i].r, b[i].r}};
  Pair s[3];
  const Mask singular = solve_terminal_lanes(rows[0], rows[1], rows[2], s);
  for (std::size_t i = 0; i < 3; ++i) {
    sa[i] = s[i][0];
    sb[i] = s[i][1];
  }
  return {singular[0] != 0, singular[1] != 0};
}

std::array<mna::SolveResult, 2> StageSolver::solve_pair(const PairLane& a, const PairLane& b,
                                                        const StageTransistor& q, std::uint32_t try_iterations,
                                                        std::uint32_t max_iterations, double tolerance) noexcept {
  // From the tenth iteration on the damping could change.
  FUSKO_REQUIRE(try_iterations <= 9, "stage pair: a try of at most 9 iterations");
  const std::array<const PairLane*, 2> lane{&a, &b};
  update_fixed(a.values, a.solver.fixed_);
  update_fixed(b.values, b.solver.fixed_);
  // Reduced in lanes from the scalar inputs: reducing each stage on its own
  // and packing the results would read pairs of doubles back whole just
  // after they were stored one by one, which stalls.
  const StageFixedTerms& fa = a.solver.fixed_;
  const StageFixedTerms& fb = b.solver.fixed_;
  const ReducedOf<Pair> rl =
      reduce_with<Pair>([&](double StageFixedTerms::*m) noexcept { return Pair{fa.*m, fb.*m}; },
                        [&](double StageValues::*m) noexcept { return Pair{a.values.*m, b.values.*m}; },
                        [&](std::size_t k) noexcept { return Pair{a.values.source[k], b.values.source[k]}; });
  Pair v[3] = {Pair{a.predicted[0], b.predicted[0]}, Pair{a.predicted[1], b.predicted[1]},
               Pair{a.predicted[2], b.predicted[2]}};
  // A try that has to watch the eliminated nodes takes the scalar path.
  const Mask common = follow_stays_finite_lanes(rl, v, try_iterations, 1.0);
  std::uint32_t iterations[2] = {0, 0};
  const Mask converged = newton_try_lanes(rl, q, v, common, try_iterations, tolerance, iterations);
  Pair v1, v2, v5;
  follow_terminals(rl, v[0], v[1], v1, v2, v5);
  std::array<mna::SolveResult, 2> results;
  for (std::size_t i = 0; i < 2; ++i) {
    if (converged[i]) {
      lane[i]->x = {v1[i], v2[i], v[0][i], v[1][i], v5[i], v[2][i]};
      results[i] = {mna::NewtonStatus::Converged, 0, iterations[i], 1};
    } else if (common[i]) {
      results[i] = solve_reduced(reduce(lane[i]->solver.fixed_, lane[i]->values), q, lane[i]->x0, max_iterations,
                                 tolerance, lane[i]->x);
      results[i].iterations += iterations[i];
    } else {
      results[i] = lane[i]->solver.solve(lane[i]->values, q, lane[i]->x0, lane[i]->predicted, try_iterations,
                                         max_iterations, tolerance, lane[i]->x);
    }
  }
  return results;
}

mna::SolveResult solve_stage(const StageValues& values, const StageTransistor& q, const std::array<double, 6>& x0,
                             std::uint32_t max_iterations, double tolerance, std::array<double, 6>& x) noexcept {
  return StageSolver{}.solve(values, q, x0, max_iterations, tolerance, x);
}

}  // namespace fusko::devices
