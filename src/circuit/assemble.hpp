#pragma once
// Nodal assembly: the residual F(x) (sum of currents leaving each node) and its
// exact Jacobian J = dF/dx for a Circuit, with a gmin path from every node to
// ground and a junction exponential that continues linearly above exp(40).
#include <cmath>
#include <span>

#include "circuit/circuit.hpp"

namespace fusko::mna {

inline constexpr double kThermalVoltage = 0.02585;       // V
inline constexpr double kGmin = 1e-9;                     // S, every node to ground
inline constexpr double kExpLimit = 40.0;
inline constexpr double kExpAtLimit = 2.3538526683702e17;  // exp(40)

// Limited exponential: exp(u) up to u = 40, then the tangent line, so that wild
// iterates cannot overflow. `derivative` receives d lexp / du.
[[nodiscard]] inline double lexp(double u, double& derivative) noexcept {
  if (u <= kExpLimit) {
    const double e = std::exp(u);
    derivative = e;
    return e;
  }
  derivative = kExpAtLimit;
  return kExpAtLimit * (1.0 + (u - kExpLimit));
}

// Sets J (n·n, row-major, row = node balance, column = node voltage varied) and
// F (n) at x (n) for `circuit`. Aborts when a node number exceeds circuit.nodes
// or a length does not match.
void assemble(const Circuit& circuit, std::span<const double> x, std::span<double> jacobian,
              std::span<double> residual) noexcept;

}  // namespace fusko::mna
