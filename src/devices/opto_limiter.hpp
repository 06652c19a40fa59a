#pragma once
// OptoLimiter: one channel of the opto peak limiter, the 29-component circuit
// of a window comparator, a transistor driver and a photocell in the feedback
// of a two-op-amp stage, solved sample by sample by its own LimiterEngine.
// Attack and release are nowhere programmed: they come from the photocell's
// light state and the circuit's dynamics. The input is volts at node 5; the
// output is V18.
//
// Near the window, where a full Newton solve struggles with comparators that
// switch within millivolts, the driver is replaced by its static transfer
// (DriverTables) and the fast solver searches the one overdrive consistent
// with the audio path; the driver latch keeps the driver's on and off states
// and reuses them instead of solving for them.
//
// Construction allocates and solves (schedules, operating point, safe state,
// driver tables); afterwards process_sample, reset and every setter work in
// the storage made then, so the audio thread may call them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "devices/driver_tables.hpp"
#include "devices/junction.hpp"
#include "devices/limiter_config.hpp"
#include "devices/linear_terms.hpp"
#include "devices/opto_fixed_sets.hpp"
#include "devices/opto_netlist.hpp"
#include "devices/photocell.hpp"
#include "devices/photocell_records.hpp"
#include "limiter_engine/limiter_engine.hpp"
#include "limiter_engine/riedke_fixed.hpp"

namespace fusko::devices {

class OptoLimiter final : public limiter::LimiterEngine<OptoLimiter> {
 public:
  // A channel for the host rate (Hz) and a configuration.
  OptoLimiter(double sample_rate, const LimiterConfig& limiter_config);
  // The plug-in's channel: product_limiter_config for this threshold and cell.
  OptoLimiter(double sample_rate, double threshold_voltage, const CellRecord& cell);
  // The solve sets the engine compiles its Newton calls for.
  using FixedSets = opto::EngineFixedSets;

  // ---- what the processor uses ------------------------------------------------
  // (process_sample and reset come from the engine.)
  // Photocell conductance at the present solution, S.
  [[nodiscard]] double cell_conductance() const noexcept;
  // Photocell LED current, A: the fast solver's override while one is
  // pending, otherwise the current through the 1.2 kΩ collector resistor.
  [[nodiscard]] double led_current() const noexcept;
  // max(x, 0) of the photocell.
  [[nodiscard]] double light_state() const noexcept;
  // Elimination schedules compiled in advance (riedke_fixed.hpp): each of
  // this channel's schedules that one of them matches is factored by its
  // kernel from now on, the others by the general solver. Construction time.
  void use_compiled_schedules(std::span<const riedke::FixedKernel> kernels) noexcept;
  // Takes effect at the next set_sources, i.e. the next sample.
  void set_threshold_voltage(double volts) noexcept { settings_.threshold_voltage = volts; }
  [[nodiscard]] double threshold_voltage() const noexcept { return settings_.threshold_voltage; }
  // Takes effect at the next evaluation.
  void set_cell(const CellRecord& cell) noexcept;
  [[nodiscard]] const CellRecord& cell() const noexcept { return settings_.cell; }
  // How often the channel went back to its safe state (resets by its owner
  // and after a non-finite solution); the light memory starts afresh then.
  [[nodiscard]] std::uint64_t restarts() const noexcept { return counters.resets; }
  // The light memory's multiplier of the photoresistor's light conductance.
  void set_memory_multiplier(double m) noexcept { memory_multiplier_ = m; }
  [[nodiscard]] double memory_multiplier() const noexcept { return memory_multiplier_; }

  // ---- circuit facts -------------------------------------------------------------
  [[nodiscard]] const LimiterConfig& settings() const noexcept { return settings_; }
  [[nodiscard]] const opto::Netlist& netlist() const noexcept { return net_; }
  // Voltage of a node at the present solution (known nodes: as last set).
  [[nodiscard]] double node_voltage(std::size_t node) const noexcept;
  // Known node voltages as the last set_sources left them.
  [[nodiscard]] std::span<const double, opto::node_count> known_voltages() const noexcept { return known_; }
  // Photocell LED current (A) of the latest full evaluation (not one of
  // history_only).
  [[nodiscard]] double cell_led_current() const noexcept { return cell_led_current_; }
  [[nodiscard]] bool operating_point_converged() const noexcept { return operating_point_converged_; }
  // Both builds of the linear terms agreed and evaluations use them.
  [[nodiscard]] bool linear_cache_in_use() const noexcept { return linear_cache_in_use_; }
  [[nodiscard]] const LinearTerms& linear_terms() const noexcept { return linear_terms_; }
  // Built at construction when the configuration has fast_path_first.
  [[nodiscard]] const DriverTables& driver_tables() const noexcept { return tables_; }

  // ---- hooks of the limiter engine (LimiterCircuit) --------------------------------
  void evaluate(std::span<const double> xs, bool dc, bool with_jacobian) noexcept;
  void set_sources(double u) noexcept;
  bool fast_solve() noexcept;
  [[nodiscard]] bool near_threshold() const noexcept;
  [[nodiscard]] bool both_detectors_off() const noexcept;
  void apply_latch() noexcept;
  void latch_switch() noexcept;
  void store_latch() noexcept;
  void reset_circuit() noexcept;

  // Volts added to the comparators' reading of node 21 (0 but while the
  // driver tables are built).
  double offset = 0.0;
  // NaN normally; otherwise the photocell's light drive L, which then no
  // longer depends on the LED current.
  double frozen_drive = std::numeric_limits<double>::quiet_NaN();

  // The last accepted fast solution: which detector (+1 upper, −1 lower) at
  // which overdrive; the next fast solve starts from it.
  struct FastRecord {
    bool present = false;
    double side = 1.0;
    double overdrive = 0.0;
  };
  FastRecord fast_record;
  // Slope of the fast residual against the light drive, from the last two
  // evaluations; usable when negative and finite.
  struct FastSlope {
    double value = 0.0;
    bool usable = false;
  };
  FastSlope fast_slope;
  // Photocell LED current (mA) set by a fast solve, consumed by apply_latch.
  std::optional<double> current_override;
  // The latch set's values with the driver off (0) and on (1).
  static constexpr std::size_t latch_size = 9;
  struct LatchValues {
    std::array<double, latch_size> values{};
    bool valid = false;
  };
  std::array<LatchValues, 2> latch_values{};

 private:
  OptoLimiter(double sample_rate, const LimiterConfig& limiter_config, opto::Netlist net);
  void add_driver_schedules();

  [[nodiscard]] LinearTerms::Sources linear_sources() const noexcept {
    return {settings_.threshold_voltage, settings_.rail_voltage, settings_.p1_position, settings_.p2_position};
  }
  [[nodiscard]] double unknown_voltage(std::uint8_t node) const noexcept {
    return x[static_cast<std::size_t>(net_.unknown_of_node[node])];
  }
  // Window references from the known values, or from x without fixed dividers.
  [[nodiscard]] double upper_reference() const noexcept;
  [[nodiscard]] double lower_reference() const noexcept;

  // The companion models' states at the present voltages, written to
  // candidate_history: g (S) and the current (A) of a capacitor, a
  // comparator's output capacitance and an op-amp's internal node; the
  // photocell's state derivative term.
  struct CapacitorState {
    double g;
    double i;
  };
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline CapacitorState capacitor_state(std::size_t c, bool dc) noexcept;
  // A capacitance to ground at v, backward Euler: the comparators' outputs and
  // the op-amps' internal nodes.
  [[gnu::always_inline]] inline CapacitorState backward_euler_state(std::int8_t slot, double v, double capacitance,
                                                                    bool dc) noexcept;
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline CapacitorState comparator_state(std::size_t c, bool dc) noexcept;
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline CapacitorState opamp_state(std::size_t c, bool dc) noexcept;
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline double photocell_state(std::size_t c, bool dc) noexcept;
  // The evaluation compiled for a topology, every row a constant.
  template <const opto::Topology& T>
  void evaluate_in(std::span<const double> xs, bool dc, bool with_jacobian) noexcept;
  // An iteration of a Newton call on compiled set S (opto::compiled_sets_of:
  // a solve set or the whole set; not at the operating point, from the
  // linear terms), with the Jacobian or, for the chord check, without:
  // the held components and the nodes no one reads are not in it at all.
  template <const opto::Topology& T, std::size_t S, bool Jacobian>
  void evaluate_set(std::span<const double> xs) noexcept;
  // A call's final evaluation: the companion models' candidate history alone.
  template <const opto::Topology& T, bool DC>
  void evaluate_history() noexcept;
  // The components and the sense amplifier, after the linear terms; `held`
  // says which components to leave out (component(c), cell_light_read()).
  template <const opto::Topology& T, class Held>
  [[gnu::always_inline]] inline void evaluate_devices(const Held& held, double* res, bool dc, bool with_jacobian) noexcept;
  template <const opto::Topology& T>
  [[gnu::always_inline]] void add_jacobian_in(std::size_t row, std::size_t column, double d) noexcept {
    const std::size_t p = row * T.unknowns + column;
    if (recording) [[unlikely]] pattern[p] = 1;
    jac[p] += d;
  }
  // jac := the linear terms' Jacobian in the rows of compiled set S (every
  // entry when it went stale); in those of call_set, or all, for the
  // general path.
  template <const opto::Topology& T, std::size_t S>
  void copy_linear_jacobian() noexcept;
  template <const opto::Topology& T>
  void copy_linear_jacobian_rows() noexcept;
  // Records the positions the devices' stamps write and requires them to be
  // opto::device_positions_of the channel's numbering, which the copies of
  // the linear part restore.
  void check_device_positions();
  // Per kind, in evaluate.cpp.
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline void evaluate_comparator(std::size_t c, double* res, bool dc, bool jac) noexcept;
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline void evaluate_transistor(std::size_t c, double* res, bool jac) noexcept;
  struct LedCurrent {
    double i;  // A, through the junction
    double g;  // dI/dVd
  };
  // An LED with its series resistor and junction (indicator or photocell).
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline LedCurrent evaluate_led_terms(std::size_t c, double* res, bool jac) noexcept;
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline void evaluate_capacitor(std::size_t c, double* res, bool dc, bool jac) noexcept;
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline void evaluate_opamp(std::size_t c, double* res, bool dc, bool jac) noexcept;
  // The exponentials of a transistor's three junctions and of an LED's one,
  // into junction_exp_ at their slots.
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline void transistor_junctions(std::size_t c) noexcept;
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline void led_junction(std::size_t c) noexcept;
  // tanh(v/swing) of an op-amp's internal node v, remembered per op-amp.
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline double opamp_tanh(std::size_t c) noexcept;
  template <const opto::Topology& T>
  [[gnu::always_inline]] inline void evaluate_photocell(std::size_t c, double* res, bool dc, bool jac, bool light) noexcept;

  // Fast solver (limiter_fast_solver.cpp).
  void build_driver_tables();
  // frozen_drive := the light drive at s, then Newton on the reduced set;
  // V21 when it converged.
  std::optional<double> solve_at(double s) noexcept;
  bool fail_fast() noexcept;
  bool accept_fast(double side, double s) noexcept;
  void note_slope(double s0, double e0, double s1, double e1) noexcept;
  // Latch (latch.cpp).
  [[nodiscard]] std::size_t driver_side() const noexcept;  // 1 when the driver conducts
  void load_latch(std::size_t side) noexcept;

  LimiterConfig settings_;
  opto::Netlist net_;
  CellConstants cell_constants_;
  double memory_multiplier_ = 1.0;
  double cell_led_current_ = 0.0;
  std::array<double, opto::node_count> known_{};
  // The threshold (by its bits) the fixed dividers' entries of known_ were made for.
  std::uint64_t dividers_threshold_ = 0;
  bool dividers_made_ = false;
  std::array<double, opto::node_count> v_{};  // node voltages of the evaluation in progress
  std::span<const double> xs_;                 // its unknowns; only valid during evaluate
  JunctionSlots junctions_;
  std::array<JunctionExp, JunctionSlots::count> junction_exp_{};  // of the evaluation in progress, by slot
  // The engine's own solve sets, as opto::make_solve_sets lists them.
  static constexpr std::size_t max_held_sets = opto::solve_set_count;
  [[nodiscard]] std::array<std::span<const std::size_t>, max_held_sets> solve_sets() const noexcept;
  // Index of one of the engine's own sets among solve_sets(); max_held_sets
  // for any other. Newton calls pass the engine's own sets, so their storage
  // tells them apart; the reduced and the latch set, the frequent ones, first.
  [[nodiscard]] std::size_t solve_set_index(std::span<const std::size_t> set) const noexcept {
    const auto is = [&](const limiter::FixedArray<std::size_t>& own) {
      return !own.empty() && own.data() == set.data() && own.size() == set.size();
    };
    if (is(reduced_set)) return 3;
    if (is(latch_set)) return 4;
    const std::size_t sweep_sets = block_sets.size() < 3 ? block_sets.size() : 3;
    for (std::size_t b = 0; b < sweep_sets; ++b) {
      if (is(block_sets[b])) return b;
    }
    return max_held_sets;
  }
  // The tanh calls of each comparator (input, output) and op-amp (output).
  std::array<std::array<CallMemo<1>, 2>, opto::component_count> tanh_memo_{};
  PowMemo light_pow_, sens_pow_, recovery_pow_;
  StatePowers cell_powers_{};  // of the light state in the evaluation in progress
  // The photocell's light drive and its slope against the LED current, for
  // the current (A, by its bits) it was last made for; forgotten with the cell.
  struct LightMemo {
    std::uint64_t current = 0;
    bool valid = false;
    double light = 0.0;
    double dlight_di = 0.0;
  };
  LightMemo light_memo_;
  LinearTerms linear_terms_;
  // Outside the device positions (opto_stamps.hpp) every entry of jac keeps
  // the linear part once copied in whole, which is due again whenever this
  // is set.
  bool linear_jacobian_stale_ = true;
  DriverTables tables_;
  bool linear_cache_in_use_ = false;
  bool operating_point_converged_ = false;
};

}  // namespace fusko::devices

extern template class fusko::limiter::LimiterEngine<fusko::devices::OptoLimiter>;
