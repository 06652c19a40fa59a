#pragma once
// Transient stepping: backward-Euler capacitor companions and the Stepper, which
// owns a stage's circuit, workspace and accepted solution and runs one time step
// with step halving to depth 4. The device model supplies, per (sub)step, a
// builder that appends the step's elements and a commit that updates its
// companion histories from the accepted solution; both are template parameters,
// so nothing is allocated or dispatched virtually.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "circuit/circuit.hpp"
#include "circuit/newton.hpp"
#include "circuit/workspace.hpp"
#include "util/require.hpp"

namespace fusko::mna {

inline constexpr std::uint32_t kMaxHalvingDepth = 4;  // shortest sub-step h/16

// A capacitor C from a to b over a step h as its backward-Euler companion:
// conductance C/h plus the history current (C/h)·v_prev pushed into a, drawn from b.
inline void add_capacitor(Circuit& circuit, std::uint32_t a, std::uint32_t b, double capacitance,
                          double h, double v_prev) noexcept {
  const double g = capacitance / h;
  circuit.add_conductance(a, b, g);
  circuit.add_current_source(a, b, g * v_prev);
}

// A capacitor with its own history: v is V(a) − V(b) of the last accepted step.
struct Capacitor {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  double capacitance = 0.0;
  double v = 0.0;

  void append(Circuit& circuit, double h) const noexcept {
    add_capacitor(circuit, a, b, capacitance, h, v);
  }
  void commit(std::span<const double> x) noexcept { v = node_voltage(x, a) - node_voltage(x, b); }
};

struct StepOutcome {
  bool accepted = false;
  std::uint32_t solves = 0;      // solve calls, halvings included
  std::uint32_t commits = 0;     // (sub)steps accepted and committed
  std::uint32_t iterations = 0;  // Newton iterations over all solves
  SolveResult last;              // the last solve's result (its message on failure)
};

class Stepper {
 public:
  // `element_capacity` is reserved once; `max_iterations` is the model's limit
  // for the first Newton attempt of every solve.
  Stepper(std::uint32_t nodes, std::size_t element_capacity, std::uint32_t max_iterations);

  [[nodiscard]] std::uint32_t nodes() const noexcept { return circuit_.nodes; }
  // The last accepted solution; writable so a model can restart from its own state.
  [[nodiscard]] std::span<const double> state() const noexcept { return state_; }
  [[nodiscard]] std::span<double> state() noexcept { return state_; }
  [[nodiscard]] const Circuit& circuit() const noexcept { return circuit_; }
  [[nodiscard]] Workspace& workspace() noexcept { return workspace_; }

  std::uint32_t max_iterations;

  // One step of length h at halving depth `depth` (0 for a full sample).
  //   build(Circuit& circuit, double h): append the elements for a sub-step of
  //     length h (the list is already cleared, circuit.nodes already set).
  //   commit(std::span<const double> x, double h): the sub-step was accepted with
  //     solution x (already stored as state()); update the companion histories.
  // On failure the state is that of the last accepted sub-step: untouched when
  // nothing was accepted, the end of the first half when only a later half failed.
  template <class Build, class Commit>
  StepOutcome step(double h, Build&& build, Commit&& commit, std::uint32_t depth = 0) noexcept {
    FUSKO_REQUIRE(depth <= kMaxHalvingDepth, "step: halving depth above 4");
    StepOutcome outcome;
    outcome.accepted = run(h, build, commit, depth, outcome);
    return outcome;
  }

 private:
  template <class Build, class Commit>
  bool run(double h, Build& build, Commit& commit, std::uint32_t depth, StepOutcome& out) noexcept {
    const std::uint32_t n = circuit_.nodes;
    circuit_.clear();
    build(circuit_, h);
    FUSKO_REQUIRE(circuit_.nodes == n, "step: the builder must not change the node count");
    out.last = solve(circuit_, state_, max_iterations, workspace_, solution_);
    ++out.solves;
    out.iterations += out.last.iterations;
    if (out.last.ok()) {
      std::copy(solution_.begin(), solution_.end(), state_.begin());
      commit(std::span<const double>(state_), h);
      ++out.commits;
      return true;
    }
    if (depth >= kMaxHalvingDepth) return false;
    // The drive is the same for both halves; the first commits before the second starts.
    return run(0.5 * h, build, commit, depth + 1, out) && run(0.5 * h, build, commit, depth + 1, out);
  }

  Circuit circuit_;
  Workspace workspace_;
  std::vector<double> state_;
  std::vector<double> solution_;
};

}  // namespace fusko::mna
