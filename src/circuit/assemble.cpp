#include "circuit/assemble.hpp"

#include <algorithm>

#include "circuit/detail/stamp.hpp"

namespace fusko::mna {
namespace detail {
namespace {

// Row/column 0 is ground: its terms are dropped, unknown k sits at index k − 1.
struct CheckedTarget {
  std::span<const double> x;
  double* jac;
  double* res;
  std::size_t n;

  [[nodiscard]] double v(Node p) const noexcept { return p == 0 ? 0.0 : x[p - 1]; }
  void f(Node p, double i) const noexcept {
    if (p != 0) res[p - 1] += i;
  }
  void j(Node p, Node q, double g) const noexcept {
    if (p != 0 && q != 0) jac[(p - 1) * n + (q - 1)] += g;
  }
};

}  // namespace
}  // namespace detail

void assemble(const Circuit& circuit, std::span<const double> x, std::span<double> jacobian,
              std::span<double> residual) noexcept {
  const std::size_t n = circuit.nodes;
  FUSKO_REQUIRE(x.size() == n, "assemble: x must have one entry per node");
  FUSKO_REQUIRE(jacobian.size() == n * n, "assemble: J must have n*n entries");
  FUSKO_REQUIRE(residual.size() == n, "assemble: F must have one entry per node");
  for (const Element& el : circuit.elements) detail::require_nodes_in_range(el, circuit.nodes);

  std::fill(jacobian.begin(), jacobian.end(), 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    jacobian[k * n + k] = kGmin;
    residual[k] = kGmin * x[k];
  }
  detail::CheckedTarget target{x, jacobian.data(), residual.data(), n};
  detail::stamp_elements(circuit, target);
}

}  // namespace fusko::mna
