#pragma once
// A three-unknown circuit whose Newton steps are written in advance, for the
// iteration's own rules (step limits, tolerances, chord check, caps, budget,
// solver choice). Its Jacobian J is constant, and at iteration c of a call its
// residual is −J·steps[c], so the step Newton computes is exactly steps[c];
// what the engine then does with that step is what the tests look at. An
// evaluation without Jacobian returns −J·chord_correction, the correction a
// chord check measures. Every evaluation with Jacobian logs x.
#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "limiter_engine/limiter_engine.hpp"

namespace fusko::limiter::test_support {

// The scripted circuit's own sets as compile-time sets, once with every
// unknown absolute and once with unknown 0 relative: calls with those flags
// run the engine's compiled path, calls with any other flags the general one.
namespace scripted_sets {
constexpr FixedSet make(std::initializer_list<std::size_t> at, bool first_relative) noexcept {
  FixedSet set;
  set.unknowns = 3;
  for (const std::size_t k : at) {
    set.relative[set.size] = first_relative && k == 0;
    set.at[set.size++] = k;
  }
  return set;
}
inline constexpr FixedSet whole = make({0, 1, 2}, false), audio = make({0, 2}, false), sense = make({1}, false),
                          reduced = make({0, 1}, false), latch = make({2}, false);
inline constexpr FixedSet whole_r = make({0, 1, 2}, true), audio_r = make({0, 2}, true),
                          reduced_r = make({0, 1}, true);
}  // namespace scripted_sets

class ScriptedCircuit final : public LimiterEngine<ScriptedCircuit> {
 public:
  static constexpr std::size_t n = 3;
  static constexpr std::size_t max_script = 64;
  static constexpr std::size_t log_capacity = 1024;
  using Vector = std::array<double, n>;
  using Matrix = std::array<double, n * n>;
  static constexpr Matrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  using FixedSets = limiter::FixedSets<scripted_sets::whole, scripted_sets::audio, scripted_sets::sense,
                                       scripted_sets::reduced, scripted_sets::latch, scripted_sets::whole_r,
                                       scripted_sets::audio_r, scripted_sets::reduced_r>;

  // Blocks {0, 2} and {1}; latch set {2}, reduced set {0, 1}; output 0.
  explicit ScriptedCircuit(const EngineConfig& engine_config, std::vector<bool> relative_flags = {false, false, false},
                           const Matrix& jacobian = identity, std::vector<bool> hold_small_flags = {false, false, false})
      : LimiterEngine(1000.0, engine_config, layout(std::move(relative_flags), std::move(hold_small_flags))),
        j_(jacobian) {
    build_schedules();
    log_size = 0;
    evaluations = 0;
  }

  // ---- script ----
  std::array<Vector, max_script> steps{};  // iterations past the end repeat the last entry
  Vector chord_correction{};
  std::array<bool, max_script> reiterate_at{};
  // Below this homotopy every step is zero (the call converges at once).
  double converges_below_homotopy = 0.0;

  // ---- observations ----
  std::array<Vector, log_capacity> x_log{};           // x at each evaluation with Jacobian
  std::array<double, log_capacity> homotopy_log{};    // homotopy at each call's first evaluation
  std::size_t log_size = 0;
  std::size_t homotopy_log_size = 0;
  std::size_t evaluations = 0;
  std::size_t plain_evaluations = 0;  // without Jacobian: chord checks and final evaluations
  std::size_t iteration = 0;          // index within the present call

  // The step actually applied at logged evaluation e (needs e + 1 logged).
  [[nodiscard]] double applied(std::size_t e, std::size_t k) const { return x_log[e + 1][k] - x_log[e][k]; }

  void evaluate(std::span<const double> xs, bool /*dc*/, bool with_jacobian) noexcept {
    ++evaluations;
    const Vector* v = &chord_correction;
    static constexpr Vector zero{};
    if (with_jacobian) {
      if (phase == Phase::first) {
        iteration = 0;
        if (homotopy_log_size < log_capacity) homotopy_log[homotopy_log_size++] = homotopy;
      } else {
        ++iteration;
      }
      if (log_size < log_capacity) {
        std::copy(xs.begin(), xs.end(), x_log[log_size].begin());
        ++log_size;
      }
      const std::size_t c = std::min(iteration, max_script - 1);
      v = homotopy < converges_below_homotopy ? &zero : &steps[c];
      if (reiterate_at[c]) reiterate = true;
      for (std::size_t p = 0; p < n * n; ++p) jac[p] = 0.0;
      for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t col = 0; col < n; ++col) {
          if (j_[r * n + col] != 0.0 || r == col) add_jacobian(r, col, j_[r * n + col]);
        }
      }
    } else {
      ++plain_evaluations;
    }
    for (std::size_t r = 0; r < n; ++r) {
      double jv = 0.0;
      for (std::size_t col = 0; col < n; ++col) jv += j_[r * n + col] * (*v)[col];
      f[r] = -jv;
    }
    candidate_history[0] = HistoryPair{xs[0], xs[1]};
  }

  // The same call by the engine's general path.
  bool general_newton(bool dc, std::span<const std::size_t> set, Count count = Count::counted) noexcept {
    return newton_general(dc, set, count);
  }

  void set_sources(double) noexcept {}
  bool fast_solve() noexcept { return false; }
  [[nodiscard]] bool near_threshold() const noexcept { return false; }
  [[nodiscard]] bool both_detectors_off() const noexcept { return false; }
  void apply_latch() noexcept {}
  void latch_switch() noexcept {}
  void store_latch() noexcept {}
  void reset_circuit() noexcept {}

 private:
  static EngineLayout layout(std::vector<bool> relative_flags, std::vector<bool> hold_small_flags) {
    EngineLayout l;
    l.unknowns = n;
    l.history_pairs = 1;
    l.relative = std::move(relative_flags);
    l.hold_small = std::move(hold_small_flags);
    l.block_sets = {{0, 2}, {1}};
    l.latch_set = {2};
    l.reduced_set = {0, 1};
    l.output = 0;
    return l;
  }

  Matrix j_;
};

}  // namespace fusko::limiter::test_support
