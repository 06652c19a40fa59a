#include "devices/stage_solver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "circuit/assemble.hpp"

namespace fusko::devices {
namespace {

// The linear part, reduced onto the transistor's terminals (base 3,
// collector 4, emitter 6), and how the eliminated nodes follow them.
struct Reduced {
  // Reduced node balances: F = a·(V3, V4, V6) − b + transistor currents.
  double a33, a34, a43, a44, a66;
  double b3, b4, b6;
  // V2 = (c2 − d23·V3)·k2, V1 = (c1 − d12·V2)·k1, V5 = (c5 − d54·V4)·k5,
  // with k the reciprocal of each node's reduced self-conductance.
  double c1, d12, k1;
  double c2, d23, k2;
  double c5, d54, k5;
};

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
// terms that f holds are not computed again.
Reduced reduce(const StageFixedTerms& f, const StageValues& v) noexcept {
  const double j22 = f.g12_gmin + v.g2 + v.g23;
  Reduced r;  // every field is set below
  r.k1 = f.k1;
  r.d12 = f.j12;
  r.c1 = v.source[1];
  // Node 1 into node 2, node 2 into node 3, node 5 into node 4.
  r.k2 = 1.0 / (j22 - f.j12_j12_k1);
  r.c2 = v.source[2] - f.j12 * v.source[1] * f.k1;
  r.d23 = f.j23;
  r.k5 = f.k5;
  r.d54 = f.j45;
  r.c5 = v.source[5];
  r.a33 = f.j33 - f.j23_j23 * r.k2;
  r.b3 = v.source[3] - f.j23 * r.c2 * r.k2;
  r.a34 = f.j34;
  r.a43 = f.j34;
  r.a44 = f.a44;
  r.b4 = v.source[4] - f.j45 * v.source[5] * f.k5;
  r.a66 = f.j66;
  r.b6 = v.source[6];
  return r;
}

void follow(const Reduced& r, std::array<double, 6>& x) noexcept {
  x[1] = (r.c2 - r.d23 * x[2]) * r.k2;
  x[0] = (r.c1 - r.d12 * x[1]) * r.k1;
  x[4] = (r.c5 - r.d54 * x[3]) * r.k5;
}

// The Newton system of the reduced equations at x: rows base, collector,
// emitter, columns V3, V4, V6, right-hand side −F; the transistor as the
// generic engine stamps it (NPN, collector 4, base 3, emitter 6).
void linearise(const Reduced& r, const StageTransistor& q, const std::array<double, 6>& x, StageRow& base,
               StageRow& collector, StageRow& emitter) noexcept {
  const double vb = x[2], vc = x[3], ve = x[5];
  const double is_f = q.is / q.beta_f;
  const double is_r = q.is / q.beta_r;
  double ef_d = 0.0, er_d = 0.0;
  // A multiplication by 1/Vt: the divisions it replaces lie on the chain from
  // one iterate to the next.
  constexpr double inv_vt = 1.0 / mna::kThermalVoltage;
  const double ef = mna::lexp((vb - ve) * inv_vt, ef_d);
  const double er = mna::lexp((vb - vc) * inv_vt, er_d);
  const double ic = q.is * (ef - er) - is_r * (er - 1.0);
  const double ib = is_f * (ef - 1.0) + is_r * (er - 1.0);
  const double efv = ef_d * inv_vt;
  const double erv = er_d * inv_vt;
  const double d1c = q.is * efv;
  const double d2c = -q.is * erv - is_r * erv;
  const double d1b = is_f * efv;
  const double d2b = is_r * erv;
  const double d1e = -(d1c + d1b);
  const double d2e = -(d2c + d2b);

  base = {r.a33 + d1b + d2b, r.a34 - d2b, -d1b, -(r.a33 * vb + r.a34 * vc - r.b3 + ib)};
  collector = {r.a43 + d1c + d2c, r.a44 - d2c, -d1c, -(r.a43 * vb + r.a44 * vc - r.b4 + ic)};
  emitter = {d1e + d2e, -d2e, r.a66 - d1e, -(r.a66 * ve - r.b6 - (ic + ib))};
}

// Cramer's rule on the rows t, m, l: the four determinants share their 2×2
// minors, and the one division starts as soon as the rows are known (three
// divisions by d measured slower than its reciprocal multiplied in).
[[gnu::always_inline]] inline void cramer(const StageRow& t, const StageRow& m, const StageRow& l,
                                          double (&s)[3]) noexcept {
  const double ab_ml = m.a * l.b - m.b * l.a, ab_tl = t.a * l.b - t.b * l.a, ab_tm = t.a * m.b - t.b * m.a;
  const double ac_ml = m.a * l.c - m.c * l.a, ac_tl = t.a * l.c - t.c * l.a, ac_tm = t.a * m.c - t.c * m.a;
  const double bc_ml = m.b * l.c - m.c * l.b, bc_tl = t.b * l.c - t.c * l.b, bc_tm = t.b * m.c - t.c * m.b;
  const double d = t.c * ab_ml - m.c * ab_tl + l.c * ab_tm;
  const double d0 = t.r * bc_ml - m.r * bc_tl + l.r * bc_tm;
  const double d1 = m.r * ac_tl - t.r * ac_ml - l.r * ac_tm;
  const double d2 = t.r * ab_ml - m.r * ab_tl + l.r * ab_tm;
  const double inv = 1.0 / d;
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

mna::SolveResult solve_stage(const StageValues& values, const StageTransistor& q, const std::array<double, 6>& x0,
                             std::uint32_t max_iterations, double tolerance, std::array<double, 6>& x) noexcept {
  return StageSolver{}.solve(values, q, x0, max_iterations, tolerance, x);
}

}  // namespace fusko::devices
