#pragma once
// Workspace: the solver storage of one simulated stage, sized once for its node
// count so that newton and solve allocate nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fusko::mna {

class Workspace {
 public:
  explicit Workspace(std::uint32_t nodes);

  [[nodiscard]] std::uint32_t size() const noexcept { return n_; }

  double tolerance = 1e-7;  // V; converged when the largest applied step is below it

 private:
  friend struct WorkspaceAccess;

  // One block, ground-padded (index 0 is ground, a sink for grounded terminals):
  // the (n+1)² Jacobian; its linear share, gmin and conductances, constant during
  // one Newton call; the (n+1) residual/step vector; the sources' share of the
  // residual; the (n+1) reciprocal pivots; the (n+1) node voltages with
  // V(0) = 0; an n-entry scratch vector.
  [[nodiscard]] std::size_t stride() const noexcept { return std::size_t{n_} + 1; }
  double* jacobian() noexcept { return storage_.data(); }
  double* linear_jacobian() noexcept { return jacobian() + stride() * stride(); }
  double* residual() noexcept { return linear_jacobian() + stride() * stride(); }
  double* sources() noexcept { return residual() + stride(); }
  double* pivots() noexcept { return sources() + stride(); }
  double* voltages() noexcept { return pivots() + stride(); }
  double* scratch() noexcept { return voltages() + stride(); }

  std::uint32_t n_;
  std::vector<double> storage_;
};

}  // namespace fusko::mna
