#pragma once
// StageSolver: the damped Newton solve of the preamp stage's nodal equations
// for one (sub)step, written for its fixed topology. The equations are those
// of the generic nodal engine (the same elements, gmin at every node, the
// same junction exponential, step clamp, damping, retry and tolerance), but
// the three nodes that only linear elements touch (supply, capsule, stage
// rail) are eliminated once per solve, so that each iteration solves a 3×3
// system in the transistor's terminals instead of the whole 6×6 one.
#include <array>
#include <cstdint>

#include "circuit/newton.hpp"

namespace fusko::devices {

// The element values of one (sub)step, as conductances between the stage's
// nodes and the sources' share of the node balances. Node numbering as in
// StageCircuit: 1 supply, 2 capsule, 3 base, 4 collector, 5 rail, 6 emitter.
struct StageValues {
  double g1 = 0.0;    // node 1 to ground: supply source resistance and decoupling
  double g12 = 0.0;   // node 1 to node 2: the series resistor (contact form only)
  double g2 = 0.0;    // node 2 to ground: the capsule
  double g23 = 0.0;   // node 2 to node 3: the coupling capacitor
  double g34 = 0.0;   // node 3 to node 4: the bias resistor
  double g45 = 0.0;   // node 4 to node 5: the collector load
  double g5 = 0.0;    // node 5 to ground: the rail resistor and capacitor
  double g6 = 0.0;    // node 6 to ground: the emitter resistor
  double g3 = 0.0;    // node 3 to ground: the base leak
  std::array<double, 7> source{};  // current injected into node k (index 0 unused), A
};

struct StageTransistor {
  double is = 0.0;
  double beta_f = 1.0;
  double beta_r = 1.0;
};

// The transistor's terminal voltages (base, collector, emitter): the only
// unknowns the iteration starts from, the other nodes follow from them.
using StageTerminals = std::array<double, 3>;

// One row of the Newton system in the transistor's terminals: the
// coefficients of V3, V4, V6 and the right-hand side (T a double, or the two
// lanes of a pair of stages).
template <class T>
struct StageRowOf {
  T a, b, c, r;
};
using StageRow = StageRowOf<double>;

// Solves the 3×3 system of rows row0 … row2. Partial pivoting (the largest
// magnitude of a column, the first row on a tie, rows exchanged as a swapping
// elimination would) decides whether it is singular: returns the column (0 … 2)
// whose pivot lies below mna::kPivotFloor, or -1 with the solution in s. The
// solution itself comes from Cramer's rule on the pivoted rows, whose four
// determinants need no division first, so the solve's chain of dependent
// operations is shorter than an elimination's three reciprocals in a row.
int solve_terminal_system(const StageRow& row0, const StageRow& row1, const StageRow& row2,
                          double (&s)[3]) noexcept;

// solve_terminal_system of two systems side by side, each finite solution
// bit for bit as alone (a non-finite one is only non-finite: the sign and
// payload of a NaN may differ): returns for each whether it is singular (in
// any column), with the solutions of the others in sa and sb.
std::array<bool, 2> solve_terminal_pair(const std::array<StageRow, 3>& a, const std::array<StageRow, 3>& b,
                                        double (&sa)[3], double (&sb)[3]) noexcept;

// The terms of the linear nodes' elimination that only the step length, the
// trim and the supplies change, with the conductances they came from.
struct StageFixedTerms {
  std::array<double, 8> key{};  // g1, g12, g23, g34, g45, g5, g6, g3, compared bit for bit
  bool valid = false;
  double g12_gmin = 0.0, j12 = 0.0, j23 = 0.0, j33 = 0.0, j34 = 0.0, j45 = 0.0, j66 = 0.0;
  double k1 = 0.0, k5 = 0.0, j12_j12_k1 = 0.0, j23_j23 = 0.0, a44 = 0.0;
};

// The solves of one stage: keeps the fixed terms between them and recomputes
// them when their conductances differ in any bit, so that every solve gives
// the very numbers the free function below gives.
class StageSolver {
public:
  mna::SolveResult solve(const StageValues& values, const StageTransistor& q, const std::array<double, 6>& x0,
                         std::uint32_t max_iterations, double tolerance, std::array<double, 6>& x) noexcept;
  // The same after a try from a prediction: at most try_iterations with a 1 V
  // clamp from x0 with the transistor's terminals moved to `predicted`. Only a
  // converged try is taken; otherwise the solve is the one above, from x0, and
  // the iterations of the try count with it.
  mna::SolveResult solve(const StageValues& values, const StageTransistor& q, const std::array<double, 6>& x0,
                         const StageTerminals& predicted, std::uint32_t try_iterations, std::uint32_t max_iterations,
                         double tolerance, std::array<double, 6>& x) noexcept;

  // One stage's part in solve_pair: its solver, values, last solution,
  // prediction and where its solution goes (not x0).
  struct PairLane {
    StageSolver& solver;
    const StageValues& values;
    const std::array<double, 6>& x0;
    const StageTerminals& predicted;
    std::array<double, 6>& x;
  };
  // The solves after tries from predictions of two stages, the tries computed
  // together in two lanes: each lane gives the very numbers the solve above
  // gives for it alone. A lane whose try does not converge goes on from x0 on
  // its own. try_iterations is at most 9 (the damping stays 1 within a try).
  static std::array<mna::SolveResult, 2> solve_pair(const PairLane& a, const PairLane& b, const StageTransistor& q,
                                                    std::uint32_t try_iterations, std::uint32_t max_iterations,
                                                    double tolerance) noexcept;

private:
  StageFixedTerms fixed_;
};

// Solves the stage from x0 (V(1) … V(6)) into x (may alias x0) with the
// generic engine's attempts: max_iterations with a 1 V clamp, then 800
// iterations with a 0.08 V clamp from x0 again. Allocation-free.
mna::SolveResult solve_stage(const StageValues& values, const StageTransistor& q, const std::array<double, 6>& x0,
                             std::uint32_t max_iterations, double tolerance, std::array<double, 6>& x) noexcept;

}  // namespace fusko::devices
