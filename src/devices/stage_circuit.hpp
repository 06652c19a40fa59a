#pragma once
// StageCircuit: the preamp's one-transistor common-emitter stage with the
// capsule supply and the capsule branch, solved once per sample: its 17
// elements (build() lists them for the generic nodal engine; the stage's own
// solver, stage_solver.hpp, takes their values directly), the step with
// halving, settling from zero and the bookkeeping of failed steps.
//
// Nodes: 1 supply node, 2 capsule node, 3 base, 4 collector, 5 stage supply
// rail, 6 emitter; 0 is ground.
#include <cstddef>
#include <cstdint>
#include <array>
#include <span>

#include "circuit/mna.hpp"
#include "devices/stage_solver.hpp"

namespace fusko::devices {

// The capsule branch for one step. Contact form: the capsule is a resistor Rc
// from node 2 to ground, fed from the supply node through the series resistor
// Rs. Source form (push-pull capsule): node 2 is driven by a Thevenin source
// (Vsrc behind Rsrc) and Rs is left out.
struct StageDrive {
  enum class Form : std::uint8_t { contact, source };

  Form form = Form::contact;
  double resistance = 111.0;  // Rc, or Rsrc in the source form, ohm
  double voltage = 0.0;       // Vsrc, source form only, V

  [[nodiscard]] static constexpr StageDrive contact(double rc) noexcept { return {Form::contact, rc, 0.0}; }
  [[nodiscard]] static constexpr StageDrive source(double vsrc, double rsrc) noexcept {
    return {Form::source, rsrc, vsrc};
  }
  friend constexpr bool operator==(const StageDrive&, const StageDrive&) = default;
};

class StageCircuit {
public:
  static constexpr std::uint32_t node_count = 6;
  static constexpr std::size_t element_count = 17;
  static constexpr std::size_t element_capacity = 24;
  static constexpr std::uint32_t newton_limit = 60;
  static constexpr double settle_step = 0.005;          // s
  static constexpr std::uint32_t settle_limit = 250;     // steps
  static constexpr std::uint32_t failure_run_limit = 15;  // a longer run of failures re-settles

  static constexpr double tolerance = 1e-7;  // V, the largest Newton step of a converged solve

  // All node and capacitor voltages start at 0; supply 0, Vb 13 V, trim 0.5,
  // dt = 1/48000 s until the owner sets them. Nothing is ever allocated.
  StageCircuit();

  void set_time_step(double dt) noexcept;  // aborts unless finite and positive
  void set_stage_supply(double vb) noexcept;
  void set_trim(double p) noexcept;
  void set_supply(std::size_t supply) noexcept;  // aborts on an index outside the supply list

  // Appends the 17 elements of the stage for drive d over a (sub)step h.
  void build(mna::Circuit& circuit, const StageDrive& d, double h) const noexcept;
  // The same elements' values, as the stage's solver takes them.
  [[nodiscard]] StageValues values(const StageDrive& d, double h) const noexcept;

  // One step of length h at halving depth `depth`: a failed solve below depth 4
  // is retried as two half steps. Returns whether it was accepted; on failure
  // the node and capacitor voltages are those of the last accepted (half) step.
  // A whole step that follows whole steps of the same length accepted in a row
  // first tries a few Newton iterations from the transistor terminals' voltages
  // extrapolated from those steps; when they do not converge, the solve runs
  // from the last solution as it would without them.
  bool step(const StageDrive& d, double h, std::uint32_t depth) noexcept;

  // Node and capacitor voltages to 0, then 5 ms steps without halving while
  // they succeed, at most 250. Returns the number of steps accepted.
  std::uint32_t settle(const StageDrive& d) noexcept;

  // One sample: a step of dt at depth 0 and the failure bookkeeping. After more
  // than 15 failures in a row the stage settles again with `resettle`.
  bool process(const StageDrive& d, const StageDrive& resettle) noexcept;
  // The samples of two stages, each exactly as its own process call gives it;
  // when both have a prediction, their tries are solved together.
  static std::array<bool, 2> process_pair(StageCircuit& a, const StageDrive& da, const StageDrive& resettle_a,
                                          StageCircuit& b, const StageDrive& db,
                                          const StageDrive& resettle_b) noexcept;

  // Takes x (V(1) … V(6)) as the last accepted solution, capacitor voltages
  // included; the steps before it no longer predict the next one.
  void restore(std::span<const double> x) noexcept;

  // V(node) of the last accepted solution, node 0 … 6 (0 is ground).
  [[nodiscard]] double node(std::uint32_t k) const noexcept { return k == 0 ? 0.0 : state_[k - 1]; }
  [[nodiscard]] std::span<const double> x() const noexcept { return state_; }

  [[nodiscard]] double cap_supply() const noexcept { return cap_supply_; }
  [[nodiscard]] double cap_coupling() const noexcept { return cap_coupling_; }
  [[nodiscard]] double cap_rail() const noexcept { return cap_rail_; }
  [[nodiscard]] std::uint32_t failures() const noexcept { return failures_; }
  [[nodiscard]] std::uint32_t consecutive() const noexcept { return consecutive_; }
  [[nodiscard]] std::uint32_t last_settle_steps() const noexcept { return last_settle_steps_; }
  // Newton iterations of every step so far, settles included (for the benchmark harness).
  [[nodiscard]] std::uint64_t newton_iterations() const noexcept { return newton_iterations_; }
  // Whole steps in a row whose solutions the next prediction may use (at most predictor_points).
  [[nodiscard]] std::uint32_t history_length() const noexcept { return history_count_; }
  [[nodiscard]] double dt() const noexcept { return dt_; }
  [[nodiscard]] double stage_supply() const noexcept { return vb_; }
  [[nodiscard]] double trim() const noexcept { return p_; }
  [[nodiscard]] std::size_t supply() const noexcept { return supply_; }

  // Accepted whole steps the prediction extrapolates from: three points give
  // the quadratic through them.
  static constexpr std::uint32_t predictor_points = 3;
  // Newton iterations the try from a prediction may take: from a good one it
  // converges in one to three, and a bad one (a junction extrapolated past a
  // corner of the trajectory) costs little before the solve from the last
  // solution takes over. 4 measured best of 4, 6 and 8 on swept drives.
  static constexpr std::uint32_t predictor_try_limit = 4;

private:
  // The conductances a step length gives the three capacitors, and the node
  // sums they enter.
  struct StepTerms {
    double h = 0.0, g_supply = 0.0, g_coupling = 0.0, g_rail = 0.0, g1 = 0.0, g5 = 0.0;
  };
  [[nodiscard]] static StepTerms step_terms(double h) noexcept;

  bool run(const StageDrive& d, double h, std::uint32_t depth) noexcept;
  // The rest of run after the solve of the step: acceptance or halving.
  bool conclude(const StageDrive& d, double h, std::uint32_t depth, const mna::SolveResult& result,
                const std::array<double, node_count>& solution) noexcept;
  // The failure bookkeeping of a sample whose step was (not) accepted.
  bool count(bool accepted, const StageDrive& resettle) noexcept;
  void accept(const std::array<double, node_count>& x) noexcept;
  void remember(double h) noexcept;
  void forget() noexcept { history_count_ = 0; }
  [[nodiscard]] bool predicts(double h, std::uint32_t depth) const noexcept;
  [[nodiscard]] StageTerminals prediction() const noexcept;

  std::array<double, node_count> state_{};  // V(1) … V(6) of the last accepted (sub)step
  double dt_ = 1.0 / 48000.0;
  double vb_ = 13.0;
  double p_ = 0.5;
  std::size_t supply_ = 0;
  double supply_volts_ = 0.0;  // Vs of the supply
  double series_ohms_ = 0.0;   // Rs of the supply
  // Element values that change only with the settings, kept from when they were set.
  StepTerms step_terms_;              // of dt
  double supply_current_ = 0.0;      // Vs / 50 ohm
  double series_conductance_ = 0.0;  // 1 / Rs
  double rail_current_ = 0.0;        // Vb / 560 ohm
  double load_conductance_ = 0.0;    // of the collector load at trim p
  StageSolver solver_;
  double cap_supply_ = 0.0;    // V(1)
  double cap_coupling_ = 0.0;  // V(2) - V(3)
  double cap_rail_ = 0.0;      // V(5)
  std::uint32_t failures_ = 0;
  std::uint32_t consecutive_ = 0;
  std::uint32_t last_settle_steps_ = 0;
  std::uint64_t newton_iterations_ = 0;
  // Terminal voltages of the last whole steps, newest first, all of length history_step_.
  std::array<StageTerminals, predictor_points> history_{};
  std::uint32_t history_count_ = 0;
  double history_step_ = 0.0;
};

}  // namespace fusko::devices
