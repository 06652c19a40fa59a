#pragma once
// EngineState: every field of a limiter engine that does not depend on the
// circuit it runs (solution, residual and Jacobian, step limits, schedules,
// budget, snapshots, predictor, safe state), sized once at construction, and
// the circuit-independent pieces of the Newton iteration and the time step.
// LimiterEngine<Circuit> (limiter_engine.hpp) adds the parts that call the
// circuit; circuits read and write these fields directly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "limiter_engine/engine_config.hpp"
#include "limiter_engine/fixed_array.hpp"
#include "limiter_engine/fixed_sets.hpp"
#include "limiter_engine/riedke.hpp"

namespace fusko::limiter {

// Limits and tolerances of the iteration and the time step.
inline constexpr std::uint32_t default_cap = 60;     // iterations of a call without newton_cap, and of DC calls
inline constexpr std::uint32_t rescue_cap = 120;     // one-shot cap of the rescue's first sweep
inline constexpr std::uint32_t last_resort_budget = 60;
inline constexpr double max_step_limit = 5.0;        // bound of an absolute unknown's step at the start of a call
inline constexpr double min_step_limit = 1e-6;
inline constexpr double step_shrink = 0.3;           // of an absolute bound when the step reverses
inline constexpr double default_growth = 2.0;        // of an absolute bound after a step that does not reverse
inline constexpr double convergence_tolerance = 1e-6;
inline constexpr double chord_step_limit = 0.002;    // largest absolute step for which the chord check is tried
inline constexpr std::uint32_t chord_backoff_visits = 11;
inline constexpr std::uint32_t max_depth = 3;        // shortest sub-step: one eighth of a sample
inline constexpr double predictor_small_change = 0.2;
inline constexpr double latch_still = 1e-7;          // latch unknowns moving less than this validate the latch

// A copy of x and of the committed history, taken at the start of a step.
struct Snapshot {
  FixedArray<double> x;
  FixedArray<HistoryPair> history;
};

// A block schedule with the selection it was analysed for.
struct Block {
  FixedArray<std::size_t> selection;
  // Storage of the set the selection was copied from: a call on that set is
  // recognised by its address instead of comparing the numbers.
  const std::size_t* source = nullptr;
  riedke::SparseLu lu;
  riedke::FactorSolve factor = riedke::factor_solve;  // a circuit may put a fixed schedule's in
};

class EngineState {
 public:
  // Validates the layout (aborts naming the violated condition) and sizes every
  // array. x, histories and the safe state start at zero; no schedule yet.
  EngineState(double sample_rate, const EngineConfig& config, const EngineLayout& layout);
  // Calls on own sets and block schedules are recognised by the storage of
  // the sets: a copy would point into its original, a move keeps the storage.
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;
  EngineState(EngineState&&) noexcept = default;
  EngineState& operator=(EngineState&&) noexcept = default;
  ~EngineState() = default;

  // ---- configuration and layout: fixed at construction -------------------
  EngineConfig config;
  std::size_t unknowns;                        // N
  FixedArray<bool> relative;                   // N
  FixedArray<bool> hold_small;                 // N
  FixedArray<std::size_t> all_set;             // 0 .. N-1
  FixedArray<FixedArray<std::size_t>> block_sets;
  FixedArray<std::size_t> latch_set;
  FixedArray<std::size_t> reduced_set;
  std::size_t output;                          // unknown number of the output voltage

  // ---- Newton iteration ----------------------------------------------------
  FixedArray<double> x;                        // N, present solution
  FixedArray<double> f;                        // N, residual of the last evaluation
  // N*N row-major, Jacobian of the last evaluation; inside a Newton call a
  // circuit may leave the rows outside call_set stale, as nothing reads them.
  FixedArray<double> jac;
  FixedArray<double> last_step;                // N
  FixedArray<double> step_limit;               // N
  std::optional<riedke::SparseLu> whole_lu;
  riedke::FactorSolve whole_factor = riedke::factor_solve;  // as Block::factor
  riedke::Solve whole_solve = riedke::solve;                // the chord check's solve with whole_factor's factors
  FixedArray<Block> blocks;
  std::optional<std::uint32_t> cap_override;   // one-shot cap of the next non-DC call
  std::uint32_t budget = unlimited_budget;     // iterations left in this sample
  bool reiterate = false;                      // raised by evaluate when it limited a junction
  Phase phase = Phase::plain;
  bool skip_final = false;                     // suppress the next call's final evaluation
  // Raised during a call's final evaluation. The engine reads only the
  // candidate history from it (f is always evaluated afresh before it is
  // read), so a circuit may then write that alone and leave f as it was.
  bool history_only = false;
  std::array<std::uint32_t, 4> chord_backoff{};  // iteration index 0, 1, 2, and 3 or more
  // Iterations begun at each of those indices, in every call since construction.
  std::array<std::uint64_t, 4> iteration_visits{};
  std::uint64_t failed_calls = 0;
  // While `recording` is set, evaluate marks in `pattern` (N*N) every Jacobian
  // position it can ever write, whatever the present values.
  bool recording = false;
  FixedArray<std::uint8_t> pattern;

  // ---- time step -------------------------------------------------------------
  double h;                                    // step length, s
  double last_input = 0.0;
  FixedArray<HistoryPair> history;             // committed
  FixedArray<HistoryPair> candidate_history;   // written by every evaluation
  std::array<Snapshot, max_depth + 1> levels;
  FixedArray<double> prev_x;                   // N
  FixedArray<double> last_change;              // N
  bool prev_valid = false;
  FixedArray<double> safe_x;
  FixedArray<HistoryPair> safe_history;
  std::uint32_t fast_countdown = 0;
  bool no_halving = false;
  double homotopy = 1.0;                       // applied by evaluate to its switching gain
  double growth = default_growth;
  bool latch_valid = false;                    // the driver latch of the present step may be used

  EngineCounters counters;
  // The solve set of the Newton call in progress (empty outside one).
  std::span<const std::size_t> call_set{};

  // Adds d at (row, column) of jac; while recording, also marks the position.
  void add_jacobian(std::size_t row, std::size_t column, double d) noexcept {
    const std::size_t p = row * unknowns + column;
    if (recording) [[unlikely]] pattern[p] = 1;
    jac[p] += d;
  }
  // history := candidate_history: the step just solved becomes the past.
  void commit_history() noexcept { history.copy_from(candidate_history); }
  // x, history and last_input hold numbers only.
  [[nodiscard]] bool state_finite() const noexcept;

 protected:
  // -- pieces of newton (newton.cpp) --
  struct StepSummary {
    double maxd = 0.0;    // largest convergence measure, NaN ignored
    double maxabs = 0.0;  // largest |step| of an absolute unknown, NaN ignored
    bool limited = false;
  };
  struct LinearSolve {
    bool solved = false;
    bool whole = false;      // the whole-system schedule gave the step
    bool fell_back = false;  // a sparse attempt failed and the dense solver was used
  };
  static constexpr std::size_t no_fixed_set = SIZE_MAX;
  struct CallSolver {
    riedke::SparseLu* lu = nullptr;                 // none: dense
    const riedke::FactorSolve* factor = nullptr;    // the schedule's factor field, read at each solve
    bool whole = false;
  };
  // One of the engine's own sets (all, reduced, latch, blocks), checked at
  // construction, with the positions of its relative and of its absolute
  // unknowns.
  struct SetSplit {
    const std::size_t* source = nullptr;  // the set's storage, by which a call's set is recognised
    std::size_t size = 0;
    FixedArray<std::size_t> relative_at;  // positions in the set, ascending
    FixedArray<std::size_t> absolute_at;
    std::size_t fixed = no_fixed_set;     // index in the circuit's FixedSets
    // The block whose schedule choose_solver gave outside DC, by index (a
    // pointer would outlive a move of the engine), and how many blocks there
    // were: a circuit may add schedules after construction.
    mutable std::size_t solver_block = no_block;
    mutable std::size_t solver_block_count = 0;
  };
  static constexpr std::size_t no_block = SIZE_MAX;
  // The split of an own set, told apart by its storage; null for any other
  // set, which is checked number by number at every call.
  [[nodiscard]] const SetSplit* own_split(std::span<const std::size_t> set) const noexcept;
  void start_call(std::span<const std::size_t> set, bool checked) noexcept;
  [[nodiscard]] std::uint32_t take_cap(bool dc) noexcept;
  // Spends one iteration of the budget; false when none is left.
  [[nodiscard]] bool spend_budget() noexcept;
  // The linear solver of a call on the set, chosen once as it cannot change
  // within the call: the whole schedule, the set's block schedule, or dense.
  // `own`: set is one of own_split's.
  void choose_solver(bool dc, std::span<const std::size_t> set, bool own) noexcept;
  // choose_solver (not DC) for an own set, remembered in its split.
  void choose_own_solver(std::span<const std::size_t> set, const SetSplit& split) noexcept;
  // Solves jac·s = −f on the set into the step vector with the call's solver; see newton.cpp.
  [[nodiscard]] LinearSolve solve_linear(std::span<const std::size_t> set) noexcept;
  // Takes the step within the per-unknown limits; `split`: the set's own_split.
  [[nodiscard]] StepSummary apply_step(std::span<const std::size_t> set, const SetSplit* split) noexcept;
  // After a chord evaluation: is the correction with the stored whole factors below tolerance?
  [[nodiscard]] bool chord_confirms(std::span<const std::size_t> set) noexcept;
  // The same pieces for an own set known as S at compile time (fixed_steps.hpp);
  // not in DC mode.
  template <const FixedSet& S>
  void start_fixed_call(std::span<const std::size_t> set) noexcept;
  template <const FixedSet& S>
  [[nodiscard]] LinearSolve solve_fixed(std::span<const std::size_t> set) noexcept;
  template <const FixedSet& S>
  [[nodiscard]] StepSummary apply_fixed_step() noexcept;
  template <const FixedSet& S>
  [[nodiscard]] bool chord_confirms_fixed() noexcept;
  // Marks every own set with S's numbers and relative flags as fixed set `index`.
  void adopt_fixed_set(std::size_t index, const FixedSet& s) noexcept;

  // -- pieces of the time step (engine_state.cpp) --
  void save_level(std::size_t depth) noexcept;
  void restore_level(std::size_t depth) noexcept;    // x and history
  void restore_level_x(std::size_t depth) noexcept;  // x only
  // The step's start from the last sample's change; at most once per sample
  // it takes a new change (process_sample clears predicted_in_sample_).
  void predict() noexcept;
  // After predict, with two changes known: the relative unknowns (the audio
  // path's voltages, which follow smooth signals) continue the curve through
  // the last three samples, a nearer start for Newton than the last change.
  void follow_curve() noexcept;
  // N: all bits set for a relative unknown (it continues its change), and
  // for one neither relative nor held small (it continues a small change);
  // zero otherwise.
  FixedArray<std::int64_t> continues_;
  FixedArray<std::int64_t> continues_when_small_;
  FixedArray<double> bend_;                // N: change of the last change, over the last sample
  bool earlier_valid_ = false;
  bool predicted_in_sample_ = false;
  bool curve_ready_ = false;
  [[nodiscard]] bool latch_set_still() const noexcept;
  void reset_state() noexcept;
  void record_pattern_begin() noexcept;
  void analyse_schedules();
  [[nodiscard]] std::uint32_t full_budget() const noexcept {
    return config.sample_budget ? *config.sample_budget : unlimited_budget;
  }
  // A failed fast solve, by what it spent: iterations of the budget and
  // visits of each chord backoff index (its calls are never whole, so they
  // only count the backoffs down).
  struct FastTrial {
    std::uint64_t iterations = 0;           // counters.iterations at its start, then what it spent
    std::array<std::uint64_t, 4> visits{};  // iteration_visits likewise
    bool repeatable = false;
  };
  [[nodiscard]] FastTrial begin_fast_trial() const noexcept;
  // After the fast solve begun with `start` failed, at levels[0]'s state: a
  // repeat from that state fails the same way, unless the budget (which a
  // repeat has more of) was what ended it.
  void end_failed_fast_trial(FastTrial start) noexcept;
  // The remembered failure, when x is the state it started from: spends what
  // a repeat would spend, and forgets it. False otherwise (then forgotten too).
  [[nodiscard]] bool replay_failed_fast() noexcept;
  FastTrial failed_fast_{};

  // Copies kept by the time step across one attempt.
  FixedArray<double> latch_copy_;
  FixedArray<double> rescue_x_;
  FixedArray<HistoryPair> rescue_history_;

 private:
  // Defined in step_rules.hpp, which every user of them includes.
  inline void relative_step(std::size_t k, double s, StepSummary& summary) noexcept;
  inline void absolute_step(std::size_t k, double s, StepSummary& summary) noexcept;
  [[nodiscard]] SetSplit split_of(const FixedArray<std::size_t>& set) const;
  // After a failed sparse solve: the dense solve of the set from f gathered again.
  [[nodiscard]] LinearSolve sparse_failed(std::span<const std::size_t> set) noexcept;
  // The set's system from jac, on the right-hand side in the step vector; true with a finite step.
  [[nodiscard]] bool solve_dense(std::span<const std::size_t> set) noexcept;
  CallSolver call_solver_;
  FixedArray<SetSplit> splits_;  // all, reduced, latch, then the block sets
  FixedArray<double> step_;        // N: right-hand side, then the Newton step (set-local)
  FixedArray<double> lu_scratch_;  // N
  FixedArray<double> dense_a_;     // N*N
};

}  // namespace fusko::limiter
