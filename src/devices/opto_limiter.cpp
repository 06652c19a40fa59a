// Construction of an opto limiter channel, its sources and accessors.
#include "devices/opto_limiter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "devices/opto_stamps.hpp"
#include "util/require.hpp"

template class fusko::limiter::LimiterEngine<fusko::devices::OptoLimiter>;

namespace fusko::devices {

OptoLimiter::OptoLimiter(double sample_rate, double threshold_voltage, const CellRecord& cell)
    : OptoLimiter(sample_rate, product_limiter_config(threshold_voltage, cell)) {}

OptoLimiter::OptoLimiter(double sample_rate, const LimiterConfig& limiter_config)
    : OptoLimiter(sample_rate, limiter_config, opto::make_netlist(limiter_config)) {}

OptoLimiter::OptoLimiter(double sample_rate, const LimiterConfig& limiter_config, opto::Netlist net)
    : LimiterEngine(sample_rate, engine_config_of(limiter_config), net.layout),
      settings_(limiter_config),
      net_(std::move(net)),
      cell_constants_(cell_constants(limiter_config.cell)),
      linear_terms_(net_) {
  FUSKO_REQUIRE(settings_.p1_position >= 0.0 && settings_.p1_position <= 1.0 && settings_.p2_position >= 0.0 &&
                    settings_.p2_position <= 1.0,
                "OptoLimiter: trimmer positions lie in [0, 1]");
  FUSKO_REQUIRE(latch_set.size() == latch_size, "OptoLimiter: the latch set holds nine unknowns");
  set_sources(0.0);
  build_schedules();
  if (settings_.block_schedules) add_driver_schedules();

  if (settings_.linear_cache) {
    // Built for two input values: the cache may stand in for the resistors only
    // if the input does not enter their terms.
    linear_terms_.build_matrix(net_);
    set_sources(0.0);
    linear_terms_.build_constants(net_, known_, linear_sources());
    std::array<double, opto::max_unknowns> at_zero{};
    std::copy(linear_terms_.constants().begin(), linear_terms_.constants().end(), at_zero.begin());
    set_sources(1.0);
    linear_terms_.build_constants(net_, known_, linear_sources());
    linear_cache_in_use_ =
        std::equal(linear_terms_.constants().begin(), linear_terms_.constants().end(), at_zero.begin());
    if (linear_cache_in_use_) check_device_positions();
    FUSKO_REQUIRE(linear_terms_.laid_out_as(linear_layout(net_)),
                  "OptoLimiter: the linear terms are laid out as their numbering says");
  }
  // The evaluation is compiled for the sets the netlist gives the engine.
  const std::array<opto::SolveSet, opto::solve_set_count> compiled_sets = opto::make_solve_sets(net_);
  const auto sets = solve_sets();
  for (std::size_t s = 0; s < sets.size(); ++s) {
    FUSKO_REQUIRE(std::equal(sets[s].begin(), sets[s].end(), compiled_sets[s].unknowns.begin(),
                             compiled_sets[s].unknowns.begin() + static_cast<std::ptrdiff_t>(compiled_sets[s].size)),
                  "OptoLimiter: the engine's solve sets are the netlist's");
  }

  operating_point_converged_ = solve_operating_point();
  save_safe_state();
  if (settings_.fast_path_first) build_driver_tables();
  memory_multiplier_ = 1.0;
}

std::array<std::span<const std::size_t>, OptoLimiter::max_held_sets> OptoLimiter::solve_sets() const noexcept {
  static_assert(max_held_sets == 5, "three sweep blocks, the reduced and the latch set");
  const auto block = [&](std::size_t b) {
    return b < block_sets.size() ? std::span<const std::size_t>(block_sets[b]) : std::span<const std::size_t>();
  };
  return {block(0), block(1), block(2), std::span<const std::size_t>(reduced_set),
          std::span<const std::size_t>(latch_set)};
}

void OptoLimiter::add_driver_schedules() {
  // The latch path, the fast solver's trials and the driver's settling solve
  // the reduced and the latch set on every sample near the window: they get
  // schedules of their own, like the blocks, instead of the dense solver.
  const limiter::FixedArray<limiter::Block> sweep_blocks = blocks;
  blocks = limiter::FixedArray<limiter::Block>(sweep_blocks.size() + 2);
  for (std::size_t b = 0; b < sweep_blocks.size(); ++b) blocks[b] = sweep_blocks[b];
  const std::array<const limiter::FixedArray<std::size_t>*, 2> sets{&reduced_set, &latch_set};
  for (std::size_t k = 0; k < sets.size(); ++k) {
    limiter::Block& block = blocks[sweep_blocks.size() + k];
    block.selection = *sets[k];
    block.source = sets[k]->data();
    block.lu = riedke::analyse(unknowns, pattern, *sets[k]);
  }
}

void OptoLimiter::use_compiled_schedules(std::span<const riedke::FixedKernel> kernels) noexcept {
  if (whole_lu) {
    const riedke::ChosenKernels chosen = riedke::choose_kernels(*whole_lu, kernels);
    whole_factor = chosen.factor;
    whole_solve = chosen.solve;
  }
  for (limiter::Block& block : blocks) block.factor = riedke::choose_factor(block.lu, kernels);
}

void OptoLimiter::check_device_positions() {
  // With the linear terms cached, the stamps recorded are the devices' alone;
  // both forms, as for the schedules.
  const limiter::FixedArray<std::uint8_t> schedule_pattern = pattern;
  record_pattern_begin();
  evaluate(x, false, true);
  evaluate(x, true, true);
  recording = false;
  const opto::DevicePositions& expected =
      settings_.fixed_dividers ? opto::device_positions_of<opto::fixed_divider_topology>
                               : opto::device_positions_of<opto::free_divider_topology>;
  std::size_t next = 0;
  bool same = true;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    if (!pattern[p]) continue;
    same = same && next < expected.count && expected.position[next] == p;
    ++next;
  }
  FUSKO_REQUIRE(same && next == expected.count,
                "OptoLimiter: the devices' stamps write the positions opto::device_positions gives");
  pattern.copy_from(schedule_pattern);
  linear_jacobian_stale_ = true;
}

void OptoLimiter::set_sources(double u) noexcept {
  const LimiterConfig& c = settings_;
  const double vth = c.threshold_voltage;
  known_[opto::ground] = 0.0;
  known_[opto::rail_pos] = c.rail_voltage;
  known_[opto::rail_neg] = -c.rail_voltage;
  known_[opto::ref_pos] = vth;
  known_[opto::ref_neg] = -vth;
  known_[opto::input] = u;
  // The dividers depend on the threshold alone (their resistors are fixed
  // when the channel is built), and set_sources runs several times a sample.
  if (c.fixed_dividers && !(dividers_made_ && std::bit_cast<std::uint64_t>(vth) == dividers_threshold_)) {
    const double r1 = net_.resistance[0];
    const double r2 = net_.resistance[5];
    known_[opto::p1_wiper] = vth - r1 * vth / (r1 + 11000.0);
    known_[opto::p2_wiper] = -vth + r2 * vth / (r2 + 11000.0);
    known_[opto::upper_ref] = 1000.0 * vth / (r1 + 11000.0);
    known_[opto::lower_ref] = -1000.0 * vth / (r2 + 11000.0);
    dividers_threshold_ = std::bit_cast<std::uint64_t>(vth);
    dividers_made_ = true;
  }
  if (linear_cache_in_use_) {
    const LinearTerms::Sources now = linear_sources();
    const LinearTerms::Sources& built = linear_terms_.built_for();
    if (!(now == built)) {
      if (now.p1_position != built.p1_position || now.p2_position != built.p2_position) {
        linear_terms_.build_matrix(net_);
        linear_jacobian_stale_ = true;
      }
      linear_terms_.build_constants(net_, known_, now);
    }
  }
}

void OptoLimiter::set_cell(const CellRecord& cell) noexcept {
  settings_.cell = cell;
  cell_constants_ = cell_constants(cell);
  light_memo_.valid = false;
}

double OptoLimiter::node_voltage(std::size_t node) const noexcept {
  FUSKO_REQUIRE(node < opto::node_count, "OptoLimiter::node_voltage: node above 24");
  const std::int8_t k = net_.unknown_of_node[node];
  return k == opto::none ? known_[node] : x[static_cast<std::size_t>(k)];
}

double OptoLimiter::cell_conductance() const noexcept {
  return cell_conductance_at(x[net_.cell_state()], memory_multiplier_, settings_.cell);
}

double OptoLimiter::led_current() const noexcept {
  if (current_override) return *current_override / 1000.0;
  return (unknown_voltage(opto::led_cathode) - unknown_voltage(opto::npn_collector)) / 1200.0;
}

double OptoLimiter::light_state() const noexcept { return std::max(x[net_.cell_state()], 0.0); }

double OptoLimiter::upper_reference() const noexcept { return node_voltage(opto::upper_ref); }
double OptoLimiter::lower_reference() const noexcept { return node_voltage(opto::lower_ref); }

void OptoLimiter::reset_circuit() noexcept {
  // A reset channel renders exactly as a freshly built one: what the engine
  // keeps across samples for speed alone (the chord check's backoff, the
  // fast-first hold) would otherwise steer the iteration down another path.
  chord_backoff = {};
  fast_countdown = 0;
  offset = 0.0;
  frozen_drive = std::numeric_limits<double>::quiet_NaN();
  fast_record = FastRecord{};
  fast_slope = FastSlope{};
  current_override.reset();
  // The stored latch values are kept: they describe the circuit, not the signal.
  // Rebuilt at the next set_sources for whatever the sources are then.
  if (linear_cache_in_use_) linear_terms_.invalidate();
}

}  // namespace fusko::devices
