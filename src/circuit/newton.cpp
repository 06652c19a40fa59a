#include "circuit/newton.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "circuit/detail/stamp.hpp"
#include "util/require.hpp"

namespace fusko::mna {

struct WorkspaceAccess {
  static std::size_t stride(const Workspace& w) noexcept { return w.stride(); }
  static double* jacobian(Workspace& w) noexcept { return w.jacobian(); }
  static double* linear_jacobian(Workspace& w) noexcept { return w.linear_jacobian(); }
  static double* residual(Workspace& w) noexcept { return w.residual(); }
  static double* sources(Workspace& w) noexcept { return w.sources(); }
  static double* pivots(Workspace& w) noexcept { return w.pivots(); }
  static double* voltages(Workspace& w) noexcept { return w.voltages(); }
  static double* scratch(Workspace& w) noexcept { return w.scratch(); }
};

namespace {

// Ground-padded target: index 0 of every array is the ground sink, so terms of
// grounded terminals land there and no stamp needs a branch. V(0) stays 0.
// N > 0 makes the stride a constant (see iterate).
template <std::size_t N>
struct PaddedTarget {
  const double* volt;
  double* jac;
  double* res;
  std::size_t runtime_stride;

  [[nodiscard]] std::size_t stride() const noexcept { return N > 0 ? N + 1 : runtime_stride; }
  [[nodiscard]] double v(Node p) const noexcept { return volt[p]; }
  void f(Node p, double i) const noexcept { res[p] += i; }
  void j(Node p, Node q, double g) const noexcept { jac[p * stride() + q] += g; }
};

// Elements [first, last) hold every transistor: all an iteration must visit.
struct NonlinearRange {
  std::size_t first = 0;
  std::size_t last = 0;
};

// N > 0 fixes the node count at compile time so that the small loops unroll;
// N = 0 takes it from the circuit. The arithmetic is the same either way.
//
// Once per Newton call: check the node numbers, and gather what does not change
// between iterations: gmin and the conductances make the linear share of J, the
// current sources a constant share of F.
template <std::size_t N>
NonlinearRange prepare_linear(const Circuit& circuit, double* lin, double* src,
                              std::size_t n_runtime) noexcept {
  const std::size_t n = N > 0 ? N : n_runtime;
  const std::size_t s = n + 1;
  std::fill(lin, lin + s * s, 0.0);
  std::fill(src, src + s, 0.0);
  for (std::size_t k = 1; k < s; ++k) lin[k * s + k] = kGmin;
  PaddedTarget<N> target{nullptr, lin, src, s};
  NonlinearRange range{circuit.elements.size(), 0};
  for (std::size_t k = 0; k < circuit.elements.size(); ++k) {
    const Element& el = circuit.elements[k];
    detail::require_nodes_in_range(el, static_cast<std::uint32_t>(n));
    switch (el.kind) {
      case ElementKind::Conductance:
        detail::stamp_conductance_jacobian(el, target);
        break;
      case ElementKind::CurrentSource:
        detail::stamp_current_source(el, target);
        break;
      case ElementKind::Bjt:
        range.first = std::min(range.first, k);
        range.last = k + 1;
        break;
    }
  }
  return range;
}

// Per iteration: J = linear share + transistors; F = linear share·V + sources +
// transistor currents. The same sums as assemble(), grouped differently, so the
// two agree to rounding.
template <std::size_t N>
void assemble_iteration(const Circuit& circuit, NonlinearRange range, const double* __restrict lin,
                        const double* __restrict src, const PaddedTarget<N>& t) noexcept {
  const std::size_t s = t.stride();
  std::copy(lin, lin + s * s, t.jac);
  t.res[0] = 0.0;
#pragma GCC unroll 8
  for (std::size_t p = 1; p < s; ++p) {
    const double* row = lin + p * s;
    double sum = src[p];
#pragma GCC unroll 8
    for (std::size_t q = 1; q < s; ++q) sum += row[q] * t.volt[q];
    t.res[p] = sum;
  }
  PaddedTarget<N> target = t;
  const Element* const elements = circuit.elements.data();
  for (std::size_t k = range.first; k < range.last; ++k) {
    if (elements[k].kind == ElementKind::Bjt) detail::stamp_bjt(elements[k], target);
  }
}

// Gaussian elimination with partial pivoting (first row wins ties) on the
// unknown block of the padded system, rhs in res[1..n]; the step replaces rhs.
// The two arrays never overlap, and saying so keeps the step in registers.
//
// One elimination column; false when its largest pivot candidate is below the floor.
inline bool eliminate_column(double* __restrict jac, double* __restrict res,
                             double* __restrict inverse_pivot, std::size_t c, std::size_t n,
                             std::size_t s) noexcept {
  std::size_t pivot = c;
  double largest = std::fabs(jac[c * s + c]);
#pragma GCC unroll 8
  for (std::size_t r = c + 1; r <= n; ++r) {
    const double m = std::fabs(jac[r * s + c]);
    if (m > largest) {
      largest = m;
      pivot = r;
    }
  }
  if (largest < kPivotFloor) return false;
  double* row_c = jac + c * s;
  if (pivot != c) {
    // Columns left of c are no longer read, so only c..n need exchanging.
    double* row_p = jac + pivot * s;
#pragma GCC unroll 8
    for (std::size_t j = c; j <= n; ++j) std::swap(row_c[j], row_p[j]);
    std::swap(res[c], res[pivot]);
  }
  const double diag = row_c[c];
  // Back substitution multiplies by this; dividing there would put one division
  // per row on the critical path of every iteration.
  inverse_pivot[c] = 1.0 / diag;
#pragma GCC unroll 8
  for (std::size_t i = c + 1; i <= n; ++i) {
    double* row_i = jac + i * s;
    // A zero entry gives l = 0 (the pivot is finite and at least 1e-18 unless J
    // already holds NaN, which ends the iteration anyway); testing it first
    // keeps the sparse rows from waiting on the division.
    if (row_i[c] == 0.0) continue;
    const double l = row_i[c] / diag;
    if (l != 0.0) {  // NaN is not zero and must propagate
#pragma GCC unroll 8
      for (std::size_t j = c + 1; j <= n; ++j) row_i[j] -= l * row_c[j];
      res[i] -= l * res[c];
    }
  }
  return true;
}

inline void substitute_row(const double* __restrict jac, double* __restrict res,
                           const double* __restrict inverse_pivot, std::size_t i, std::size_t n,
                           std::size_t s) noexcept {
  const double* row_i = jac + i * s;
  double sum = res[i];
#pragma GCC unroll 8
  for (std::size_t j = i + 1; j <= n; ++j) sum -= row_i[j] * res[j];
  res[i] = sum * inverse_pivot[i];
}

// Fixed size: every column and row is a constant, so each loop has a constant
// trip count and unrolls. Returns the 1-based singular column, or 0.
template <std::size_t N, std::size_t C>
inline std::size_t eliminate_from(double* __restrict jac, double* __restrict res,
                                  double* __restrict inverse_pivot) noexcept {
  if constexpr (C > N) {
    return 0;
  } else {
    if (!eliminate_column(jac, res, inverse_pivot, C, N, N + 1)) return C;
    return eliminate_from<N, C + 1>(jac, res, inverse_pivot);
  }
}

template <std::size_t N, std::size_t I>
inline void substitute_from(const double* __restrict jac, double* __restrict res,
                            const double* __restrict inverse_pivot) noexcept {
  if constexpr (I >= 1) {
    substitute_row(jac, res, inverse_pivot, I, N, N + 1);
    substitute_from<N, I - 1>(jac, res, inverse_pivot);
  }
}

// Returns the 0-based singular column, or -1.
template <std::size_t N>
long factor_solve(double* __restrict jac, double* __restrict res, double* __restrict inverse_pivot,
                  std::size_t n_runtime) noexcept {
  if constexpr (N > 0) {
    if (const std::size_t c = eliminate_from<N, 1>(jac, res, inverse_pivot); c != 0) {
      return static_cast<long>(c - 1);
    }
    substitute_from<N, N>(jac, res, inverse_pivot);
  } else {
    const std::size_t n = n_runtime;
    for (std::size_t c = 1; c <= n; ++c) {
      if (!eliminate_column(jac, res, inverse_pivot, c, n, n + 1)) return static_cast<long>(c - 1);
    }
    for (std::size_t i = n; i >= 1; --i) substitute_row(jac, res, inverse_pivot, i, n, n + 1);
  }
  return -1;
}

template <std::size_t N>
NewtonOutcome iterate(const Circuit& circuit, std::span<double> x, std::uint32_t max_iterations,
                      double max_step, Workspace& workspace) noexcept {
  const std::size_t n = N > 0 ? N : circuit.nodes;
  const std::size_t s = n + 1;
  double* const volt = WorkspaceAccess::voltages(workspace);
  double* const res = WorkspaceAccess::residual(workspace);
  const PaddedTarget<N> target{volt, WorkspaceAccess::jacobian(workspace), res, s};
  double* const linear = WorkspaceAccess::linear_jacobian(workspace);
  double* const sources = WorkspaceAccess::sources(workspace);
  volt[0] = 0.0;
  std::copy(x.begin(), x.end(), volt + 1);
  const NonlinearRange range = prepare_linear<N>(circuit, linear, sources, n);

  double damping = 1.0;
  double previous = std::numeric_limits<double>::infinity();
  for (std::uint32_t k = 0; k < max_iterations; ++k) {
    assemble_iteration<N>(circuit, range, linear, sources, target);
#pragma GCC unroll 8
    for (std::size_t i = 1; i <= n; ++i) res[i] = -res[i];
    const long singular = factor_solve<N>(target.jac, res, WorkspaceAccess::pivots(workspace), n);
    if (singular >= 0) return {NewtonStatus::Singular, static_cast<std::uint32_t>(singular), k + 1};

    // A non-finite step means the linear solve broke down; stop before it
    // poisons x so that the caller's retry and fallbacks apply.
    bool finite = true;
#pragma GCC unroll 8
    for (std::size_t i = 1; i <= n; ++i) finite &= std::isfinite(res[i]);
    if (!finite) return {NewtonStatus::NotConverged, 0, k + 1};

    double largest = 0.0;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < n; ++i) {
      const double step = std::clamp(damping * res[i + 1], -max_step, max_step);
      x[i] += step;
      volt[i + 1] = x[i];
      finite &= std::isfinite(x[i]);
      largest = std::max(largest, std::fabs(step));
    }
    if (!finite) return {NewtonStatus::NotConverged, 0, k + 1};
    if (largest < workspace.tolerance) return {NewtonStatus::Converged, 0, k + 1};

    if (k >= 9 && largest > 0.9 * previous) {
      damping = std::max(0.6 * damping, 0.05);
    } else if (largest < 0.3 * previous) {
      damping = std::min(1.5 * damping, 1.0);
    }
    previous = largest;
  }
  return {NewtonStatus::NotConverged, 0, max_iterations};
}

}  // namespace

NewtonOutcome newton(const Circuit& circuit, std::span<double> x, std::uint32_t max_iterations,
                     double max_step, Workspace& workspace) noexcept {
  FUSKO_REQUIRE(max_step >= 0.0, "newton: max_step must not be negative");
  FUSKO_REQUIRE(x.size() == circuit.nodes, "newton: x must have one entry per node");
  FUSKO_REQUIRE(workspace.size() == circuit.nodes, "newton: workspace sized for another node count");
  switch (circuit.nodes) {
    case 1: return iterate<1>(circuit, x, max_iterations, max_step, workspace);
    case 2: return iterate<2>(circuit, x, max_iterations, max_step, workspace);
    case 3: return iterate<3>(circuit, x, max_iterations, max_step, workspace);
    case 4: return iterate<4>(circuit, x, max_iterations, max_step, workspace);
    case 5: return iterate<5>(circuit, x, max_iterations, max_step, workspace);
    case 6: return iterate<6>(circuit, x, max_iterations, max_step, workspace);
    case 7: return iterate<7>(circuit, x, max_iterations, max_step, workspace);
    case 8: return iterate<8>(circuit, x, max_iterations, max_step, workspace);
    default: return iterate<0>(circuit, x, max_iterations, max_step, workspace);
  }
}

SolveResult solve(const Circuit& circuit, std::span<const double> x0, std::uint32_t max_iterations,
                  Workspace& workspace, std::span<double> x) noexcept {
  FUSKO_REQUIRE(x0.size() == x.size(), "solve: x0 and x must have the same length");
  FUSKO_REQUIRE(x.size() == circuit.nodes, "solve: x must have one entry per node");
  FUSKO_REQUIRE(workspace.size() == circuit.nodes, "solve: workspace sized for another node count");

  // Keep x0 aside: the caller may pass the same buffer for x0 and x.
  double* const start = WorkspaceAccess::scratch(workspace);
  std::copy(x0.begin(), x0.end(), start);
  std::copy(start, start + x.size(), x.begin());

  SolveResult result;
  NewtonOutcome outcome = newton(circuit, x, max_iterations, 1.0, workspace);
  result.attempts = 1;
  result.iterations = outcome.iterations;
  if (outcome.status == NewtonStatus::NotConverged) {
    std::copy(start, start + x.size(), x.begin());
    outcome = newton(circuit, x, kRetryIterations, kRetryMaxStep, workspace);
    result.attempts = 2;
    result.iterations += outcome.iterations;
  }
  result.status = outcome.status;
  result.column = outcome.column;
  return result;
}

std::size_t SolveResult::format_message(std::span<char> out) const noexcept {
  char digits[16];
  std::string_view head;
  std::size_t digit_count = 0;
  switch (status) {
    case NewtonStatus::Converged:
      return 0;
    case NewtonStatus::NotConverged:
      head = kNotConvergedText;
      break;
    case NewtonStatus::Singular: {
      head = kSingularText;
      digit_count = static_cast<std::size_t>(
          std::to_chars(digits, digits + sizeof digits, column).ptr - digits);
      break;
    }
  }
  const std::size_t total = head.size() + digit_count;
  const std::size_t a = std::min(head.size(), out.size());
  std::copy_n(head.data(), a, out.begin());
  const std::size_t b = std::min(digit_count, out.size() - a);
  std::copy_n(digits, b, out.begin() + static_cast<std::ptrdiff_t>(a));
  return total;
}

std::string SolveResult::message() const {
  std::string text(format_message({}), '\0');
  format_message(text);
  return text;
}

}  // namespace fusko::mna
