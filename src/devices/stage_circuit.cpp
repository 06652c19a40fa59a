#include "devices/stage_circuit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/supplies.hpp"
#include "util/require.hpp"

namespace fusko::devices {
namespace {

constexpr double supply_capacitance = supply_decoupling;  // 100 uF on the supply node
constexpr double coupling_capacitance = 1e-6;             // capsule to base
constexpr double rail_capacitance = 1e-6;                 // stage supply rail to ground
constexpr double bias_conductance = 1.2195121951219513e-05;  // 82 kohm collector to base
constexpr double rail_resistance = 560.0;
constexpr double emitter_resistance = 560.0;  // unbypassed
constexpr double base_leak = 1e-9;            // S, base to ground
constexpr double collector_load_full = 4700.0;
constexpr double collector_load_min = 100.0;
constexpr double bjt_is = 3.5e-14;
constexpr double bjt_beta_f = 300.0;
constexpr double bjt_beta_r = 5.0;
constexpr StageTransistor transistor{bjt_is, bjt_beta_f, bjt_beta_r};

}  // namespace

StageCircuit::StageCircuit() : step_terms_(step_terms(dt_)) {
  set_supply(0);
  set_stage_supply(vb_);
  set_trim(p_);
}

void StageCircuit::set_time_step(double dt) noexcept {
  FUSKO_REQUIRE(std::isfinite(dt) && dt > 0.0, "stage time step must be positive and finite");
  dt_ = dt;
  step_terms_ = step_terms(dt);
  forget();
}

// A jump of a supply moves the solution away from the trend of the last steps.
void StageCircuit::set_stage_supply(double vb) noexcept {
  if (vb != vb_) forget();
  vb_ = vb;
  rail_current_ = vb / rail_resistance;
}

void StageCircuit::set_trim(double p) noexcept {
  p_ = p;
  load_conductance_ = 1.0 / std::max(collector_load_min, collector_load_full * std::min(std::max(p, 0.0), 1.0));
}

void StageCircuit::set_supply(std::size_t supply) noexcept {
  if (supply != supply_) forget();
  supply_volts_ = supply_voltage(supply);
  series_ohms_ = supply_series_resistance(supply);
  supply_ = supply;
  supply_current_ = supply_volts_ / supply_internal_resistance;
  series_conductance_ = 1.0 / series_ohms_;
}

void StageCircuit::build(mna::Circuit& c, const StageDrive& d, double h) const noexcept {
  // The supply: Vs behind 50 ohm, decoupled by 100 uF.
  c.add_conductance(1, 0, 1.0 / supply_internal_resistance);
  c.add_current_source(1, 0, supply_volts_ / supply_internal_resistance);
  mna::add_capacitor(c, 1, 0, supply_capacitance, h, cap_supply_);
  // The capsule branch.
  const double r = std::max(d.resistance, 1.0);
  if (d.form == StageDrive::Form::contact) {
    c.add_conductance(1, 2, 1.0 / series_ohms_);
    c.add_conductance(2, 0, 1.0 / r);
  } else {
    c.add_conductance(2, 0, 1.0 / r);
    c.add_current_source(2, 0, d.voltage / r);
  }
  mna::add_capacitor(c, 2, 3, coupling_capacitance, h, cap_coupling_);
  // The transistor with collector-to-base feedback bias.
  c.add_conductance(4, 3, bias_conductance);
  c.add_bjt(true, 4, 3, 6, bjt_is, bjt_beta_f, bjt_beta_r);
  c.add_conductance(5, 4, 1.0 / std::max(collector_load_min, collector_load_full * std::min(std::max(p_, 0.0), 1.0)));
  // The stage rail: Vb through 560 ohm with 1 uF to ground.
  c.add_conductance(5, 0, 1.0 / rail_resistance);
  c.add_current_source(5, 0, vb_ / rail_resistance);
  mna::add_capacitor(c, 5, 0, rail_capacitance, h, cap_rail_);
  c.add_conductance(6, 0, 1.0 / emitter_resistance);
  c.add_conductance(3, 0, base_leak);
}

StageCircuit::StepTerms StageCircuit::step_terms(double h) noexcept {
  StepTerms t;
  t.h = h;
  t.g_supply = supply_capacitance / h;
  t.g_coupling = coupling_capacitance / h;
  t.g_rail = rail_capacitance / h;
  t.g1 = 1.0 / supply_internal_resistance + t.g_supply;
  t.g5 = 1.0 / rail_resistance + t.g_rail;
  return t;
}

StageValues StageCircuit::values(const StageDrive& d, double h) const noexcept {
  // The whole sample step's terms are kept; half steps and settling compute theirs.
  const StepTerms t = h == step_terms_.h ? step_terms_ : step_terms(h);
  const double r = std::max(d.resistance, 1.0);
  const bool contact = d.form == StageDrive::Form::contact;
  const double coupling = t.g_coupling * cap_coupling_;
  // Every field given once: a default-constructed record first would be zeroed
  // with a string store, which costs more than the rest of this function.
  return StageValues{
      .g1 = t.g1,
      .g12 = contact ? series_conductance_ : 0.0,
      .g2 = 1.0 / r,
      .g23 = t.g_coupling,
      .g34 = bias_conductance,
      .g45 = load_conductance_,
      .g5 = t.g5,
      .g6 = 1.0 / emitter_resistance,
      .g3 = base_leak,
      .source = {0.0, supply_current_ + t.g_supply * cap_supply_, (contact ? 0.0 : d.voltage / r) + coupling,
                 -coupling, 0.0, rail_current_ + t.g_rail * cap_rail_, 0.0},
  };
}

bool StageCircuit::predicts(double h, std::uint32_t depth) const noexcept {
  return depth == 0 && history_count_ == predictor_points && h == history_step_;
}

StageTerminals StageCircuit::prediction() const noexcept {
  // The quadratic through the last three solutions, one step on.
  const StageTerminals& a = history_[0];
  const StageTerminals& b = history_[1];
  const StageTerminals& c = history_[2];
  StageTerminals p;
#pragma GCC unroll 3
  for (std::size_t i = 0; i < 3; ++i) p[i] = 3.0 * (a[i] - b[i]) + c[i];
  return p;
}

void StageCircuit::remember(double h) noexcept {
  if (h != history_step_) {
    history_count_ = 0;
    history_step_ = h;
  }
  for (std::size_t i = predictor_points - 1; i > 0; --i) history_[i] = history_[i - 1];
  history_[0] = {state_[2], state_[3], state_[5]};
  history_count_ = std::min(history_count_ + 1, predictor_points);
}

bool StageCircuit::run(const StageDrive& d, double h, std::uint32_t depth) noexcept {
  std::array<double, node_count> solution{};
  const StageValues v = values(d, h);
  const mna::SolveResult result =
      predicts(h, depth)
          ? solver_.solve(v, transistor, state_, prediction(), predictor_try_limit, newton_limit, tolerance, solution)
          : solver_.solve(v, transistor, state_, newton_limit, tolerance, solution);
  return conclude(d, h, depth, result, solution);
}

bool StageCircuit::conclude(const StageDrive& d, double h, std::uint32_t depth, const mna::SolveResult& result,
                            const std::array<double, node_count>& solution) noexcept {
  newton_iterations_ += result.iterations;
  if (result.ok()) {
    accept(solution);
    // Only whole steps in a row are equally spaced points of the trajectory.
    if (depth == 0) {
      remember(h);
    } else {
      forget();
    }
    return true;
  }
  // Half steps commit solutions between the points of a whole-step history.
  forget();
  if (depth >= mna::kMaxHalvingDepth) return false;
  // The drive is the same for both halves; the first commits before the second starts.
  return run(d, 0.5 * h, depth + 1) && run(d, 0.5 * h, depth + 1);
}

void StageCircuit::accept(const std::array<double, node_count>& x) noexcept {
  state_ = x;
  cap_supply_ = state_[0];
  cap_coupling_ = state_[1] - state_[2];
  cap_rail_ = state_[4];
}

void StageCircuit::restore(std::span<const double> x) noexcept {
  FUSKO_REQUIRE(x.size() == node_count, "stage restore: one voltage per node");
  std::array<double, node_count> v;
  std::copy(x.begin(), x.end(), v.begin());
  accept(v);
  forget();
}

bool StageCircuit::step(const StageDrive& d, double h, std::uint32_t depth) noexcept {
  FUSKO_REQUIRE(depth <= mna::kMaxHalvingDepth, "stage step: halving depth above 4");
  return run(d, h, depth);
}

std::uint32_t StageCircuit::settle(const StageDrive& d) noexcept {
  forget();
  state_.fill(0.0);
  cap_supply_ = cap_coupling_ = cap_rail_ = 0.0;
  std::uint32_t steps = 0;
  while (steps < settle_limit && step(d, settle_step, mna::kMaxHalvingDepth)) ++steps;
  last_settle_steps_ = steps;
  return steps;
}

bool StageCircuit::process(const StageDrive& d, const StageDrive& resettle) noexcept {
  return count(step(d, dt_, 0), resettle);
}

std::array<bool, 2> StageCircuit::process_pair(StageCircuit& a, const StageDrive& da, const StageDrive& resettle_a,
                                               StageCircuit& b, const StageDrive& db,
                                               const StageDrive& resettle_b) noexcept {
  if (!a.predicts(a.dt_, 0) || !b.predicts(b.dt_, 0)) return {a.process(da, resettle_a), b.process(db, resettle_b)};
  const StageValues va = a.values(da, a.dt_);
  const StageValues vb = b.values(db, b.dt_);
  const StageTerminals pa = a.prediction();
  const StageTerminals pb = b.prediction();
  std::array<double, node_count> sa, sb;
  const std::array<mna::SolveResult, 2> results =
      StageSolver::solve_pair({a.solver_, va, a.state_, pa, sa}, {b.solver_, vb, b.state_, pb, sb}, transistor,
                              predictor_try_limit, newton_limit, tolerance);
  const bool accepted_a = a.conclude(da, a.dt_, 0, results[0], sa);
  const bool accepted_b = b.conclude(db, b.dt_, 0, results[1], sb);
  return {a.count(accepted_a, resettle_a), b.count(accepted_b, resettle_b)};
}

bool StageCircuit::count(bool accepted, const StageDrive& resettle) noexcept {
  if (accepted) {
    consecutive_ = 0;
    return true;
  }
  // Counters saturate: they only report, and a wrap would hide a failing stage.
  if (failures_ != std::numeric_limits<std::uint32_t>::max()) ++failures_;
  if (++consecutive_ > failure_run_limit) {
    consecutive_ = 0;
    settle(resettle);
  }
  return false;
}

}  // namespace fusko::devices
