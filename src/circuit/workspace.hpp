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

  // One block, ground-padded: the (n+1)² Jacobian with row and column 0 as a sink
  // for grounded terminals, the (n+1) residual/step vector, the (n+1) node
  // voltages with V(0) = 0, and an n-entry scratch vector.
  [[nodiscard]] std::size_t stride() const noexcept { return std::size_t{n_} + 1; }
  double* jacobian() noexcept { return storage_.data(); }
  double* residual() noexcept { return jacobian() + stride() * stride(); }
  double* voltages() noexcept { return residual() + stride(); }
  double* scratch() noexcept { return voltages() + stride(); }

  std::uint32_t n_;
  std::vector<double> storage_;
};

}  // namespace fusko::mna
