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
  static double* residual(Workspace& w) noexcept { return w.residual(); }
  static double* voltages(Workspace& w) noexcept { return w.voltages(); }
  static double* scratch(Workspace& w) noexcept { return w.scratch(); }
};

namespace {

// Ground-padded target: index 0 of every array is the ground sink, so terms of
// grounded terminals land there and no stamp needs a branch. V(0) stays 0.
struct PaddedTarget {
  const double* volt;
  double* jac;
  double* res;
  std::size_t stride;

  [[nodiscard]] double v(Node p) const noexcept { return volt[p]; }
  void f(Node p, double i) const noexcept { res[p] += i; }
  void j(Node p, Node q, double g) const noexcept { jac[p * stride + q] += g; }
};

void assemble_padded(const Circuit& circuit, const PaddedTarget& t) noexcept {
  const std::size_t s = t.stride;
  std::fill(t.jac, t.jac + s * s, 0.0);
  t.res[0] = 0.0;
  for (std::size_t k = 1; k < s; ++k) {
    t.jac[k * s + k] = kGmin;
    t.res[k] = kGmin * t.volt[k];
  }
  PaddedTarget target = t;
  detail::stamp_elements(circuit, target);
}

// Gaussian elimination with partial pivoting (first row wins ties) on the
// unknown block of the padded system, rhs in res[1..n]; the step replaces rhs.
// Returns the 0-based singular column, or -1.
long factor_solve(double* jac, double* res, std::size_t n, std::size_t s) noexcept {
  for (std::size_t c = 1; c <= n; ++c) {
    std::size_t pivot = c;
    double largest = std::fabs(jac[c * s + c]);
    for (std::size_t r = c + 1; r <= n; ++r) {
      const double m = std::fabs(jac[r * s + c]);
      if (m > largest) {
        largest = m;
        pivot = r;
      }
    }
    if (largest < kPivotFloor) return static_cast<long>(c - 1);
    double* row_c = jac + c * s;
    if (pivot != c) {
      // Columns left of c are no longer read, so only c..n need exchanging.
      double* row_p = jac + pivot * s;
      for (std::size_t j = c; j <= n; ++j) std::swap(row_c[j], row_p[j]);
      std::swap(res[c], res[pivot]);
    }
    const double diag = row_c[c];
    for (std::size_t i = c + 1; i <= n; ++i) {
      double* row_i = jac + i * s;
      const double l = row_i[c] / diag;
      if (l != 0.0) {  // NaN is not zero and must propagate
        for (std::size_t j = c + 1; j <= n; ++j) row_i[j] -= l * row_c[j];
        res[i] -= l * res[c];
      }
    }
  }
  for (std::size_t i = n; i >= 1; --i) {
    const double* row_i = jac + i * s;
    double sum = res[i];
    for (std::size_t j = i + 1; j <= n; ++j) sum -= row_i[j] * res[j];
    res[i] = sum / row_i[i];
  }
  return -1;
}

}  // namespace

NewtonOutcome newton(const Circuit& circuit, std::span<double> x, std::uint32_t max_iterations,
                     double max_step, Workspace& workspace) noexcept {
  FUSKO_REQUIRE(max_step >= 0.0, "newton: max_step must not be negative");
  const std::size_t n = circuit.nodes;
  FUSKO_REQUIRE(x.size() == n, "newton: x must have one entry per node");
  FUSKO_REQUIRE(workspace.size() == n, "newton: workspace sized for another node count");
  detail::require_nodes_in_range(circuit);

  const std::size_t s = WorkspaceAccess::stride(workspace);
  double* const volt = WorkspaceAccess::voltages(workspace);
  double* const res = WorkspaceAccess::residual(workspace);
  const PaddedTarget target{volt, WorkspaceAccess::jacobian(workspace), res, s};
  volt[0] = 0.0;
  std::copy(x.begin(), x.end(), volt + 1);

  double damping = 1.0;
  double previous = std::numeric_limits<double>::infinity();
  for (std::uint32_t k = 0; k < max_iterations; ++k) {
    assemble_padded(circuit, target);
    for (std::size_t i = 1; i <= n; ++i) res[i] = -res[i];
    const long singular = factor_solve(target.jac, res, n, s);
    if (singular >= 0) return {NewtonStatus::Singular, static_cast<std::uint32_t>(singular), k + 1};

    // A non-finite step means the linear solve broke down; stop before it
    // poisons x so that the caller's retry and fallbacks apply.
    bool finite = true;
    for (std::size_t i = 1; i <= n; ++i) finite = finite && std::isfinite(res[i]);
    if (!finite) return {NewtonStatus::NotConverged, 0, k + 1};

    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double step = std::clamp(damping * res[i + 1], -max_step, max_step);
      x[i] += step;
      volt[i + 1] = x[i];
      finite = finite && std::isfinite(x[i]);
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
