// The plug-in's limiter channel as it runs (every Newton call on an own set
// compiled for that set, the compiled elimination kernels) against the same
// channel on the engine's general path with the general solver, sample by
// sample and bit for bit: output, unknowns, residual, history, predictor and
// latch state, and every counter of the engine.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "devices/limiter_config.hpp"
#include "devices/opto_limiter.hpp"
#include "devices/photocell_records.hpp"
#include "limiter_engine/riedke.hpp"
#include "processor/opto_schedules.hpp"  // written by the build (tools/opto_schedules)

namespace fusko::devices {
namespace {

using limiter::EngineCounters;
using limiter::FixedArray;

constexpr double drive_scale = 2.87;  // volts at the limiter per unit of audio, as the processor feeds it
constexpr double default_threshold_db = -21.2;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The channel the plug-in builds, with the kernels its chain binds.
OptoLimiter compiled_channel(double rate, std::size_t cell) {
  OptoLimiter e(rate, threshold_voltage_for(default_threshold_db), cell_records[cell]);
  e.use_compiled_schedules(processor::opto_schedules::kernels);
  return e;
}

// The same channel with the compiled calls out of reach and the general
// solver. The engine recognises its own sets by their storage, and a call on
// any other set takes the general path, the one the compiled calls must
// equal; so the sets are put into storage of their own. Every copy is made
// before an original is freed, so none can take an address the engine still
// holds for an own set.
OptoLimiter general_channel(double rate, std::size_t cell) {
  OptoLimiter e(rate, threshold_voltage_for(default_threshold_db), cell_records[cell]);
  const auto copy = [](const FixedArray<std::size_t>& set) { return FixedArray<std::size_t>(std::span(set)); };
  FixedArray<std::size_t> all = copy(e.all_set);
  FixedArray<std::size_t> reduced = copy(e.reduced_set);
  FixedArray<std::size_t> latch = copy(e.latch_set);
  FixedArray<FixedArray<std::size_t>> blocks(e.block_sets.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) blocks[b] = copy(e.block_sets[b]);
  e.all_set = std::move(all);
  e.reduced_set = std::move(reduced);
  e.latch_set = std::move(latch);
  e.block_sets = std::move(blocks);
  return e;
}

// Empty when the first channel runs every own set's calls compiled and
// factors with the compiled kernels, and the second runs none of them;
// otherwise what is amiss.
std::string sides_apart(const OptoLimiter& compiled, const OptoLimiter& general) {
  const auto own_sets = [](const OptoLimiter& e) {
    std::vector<std::span<const std::size_t>> sets{e.all_set, e.reduced_set, e.latch_set};
    for (const FixedArray<std::size_t>& block : e.block_sets) sets.emplace_back(block);
    return sets;
  };
  const auto compiled_sets = own_sets(compiled);
  const auto general_sets = own_sets(general);
  for (std::size_t s = 0; s < compiled_sets.size(); ++s) {
    if (!compiled.runs_fixed(compiled_sets[s])) return "own set " + std::to_string(s) + " is not compiled";
    if (general.runs_fixed(general_sets[s])) return "own set " + std::to_string(s) + " is compiled on the general side";
  }
  if (compiled.whole_factor == &riedke::factor_solve) return "the whole set's kernel is the general solver";
  if (general.whole_factor != &riedke::factor_solve) return "the general side's whole set has a kernel";
  for (std::size_t b = 0; b < compiled.blocks.size(); ++b) {
    if (compiled.blocks[b].factor == &riedke::factor_solve) return "schedule " + std::to_string(b) + " has no kernel";
    if (general.blocks[b].factor != &riedke::factor_solve) {
      return "schedule " + std::to_string(b) + " has a kernel on the general side";
    }
  }
  return {};
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// ---- the comparison ------------------------------------------------------------

struct Counter {
  const char* name;
  std::uint64_t EngineCounters::*field;
};
constexpr Counter counter_fields[] = {
    {"samples", &EngineCounters::samples},
    {"iterations", &EngineCounters::iterations},
    {"Newton calls", &EngineCounters::newton_calls},
    {"whole solves", &EngineCounters::whole_solves},
    {"block solves", &EngineCounters::block_solves},
    {"dense solves", &EngineCounters::dense_solves},
    {"sparse fallbacks", &EngineCounters::sparse_fallbacks},
    {"chord checks", &EngineCounters::chord_checks},
    {"chord hits", &EngineCounters::chord_hits},
    {"fast steps", &EngineCounters::fast_steps},
    {"latch steps", &EngineCounters::latch_steps},
    {"fast rescues", &EngineCounters::fast_rescues},
    {"fast repeats skipped", &EngineCounters::fast_repeats_skipped},
    {"second attempts", &EngineCounters::second_attempts},
    {"halvings", &EngineCounters::halvings},
    {"rescues", &EngineCounters::rescues},
    {"rescue successes", &EngineCounters::rescue_successes},
    {"homotopy ladders", &EngineCounters::homotopy_ladders},
    {"last resorts", &EngineCounters::last_resorts},
    {"resets", &EngineCounters::resets},
};
static_assert(std::size(counter_fields) * sizeof(std::uint64_t) == sizeof(EngineCounters), "every counter is compared");

// Collects the first difference between the two channels, if any.
class Comparison {
 public:
  void real(const char* what, double compiled, double general) {
    if (!found_ && bits(compiled) != bits(general)) {
      note() << what << ": compiled " << compiled << ", general " << general;
    }
  }
  void reals(const char* what, std::span<const double> compiled, std::span<const double> general) {
    for (std::size_t k = 0; k < compiled.size() && !found_; ++k) {
      if (bits(compiled[k]) != bits(general[k])) {
        note() << what << "[" << k << "]: compiled " << compiled[k] << ", general " << general[k];
      }
    }
  }
  void history(const char* what, std::span<const limiter::HistoryPair> compiled,
               std::span<const limiter::HistoryPair> general) {
    for (std::size_t k = 0; k < compiled.size() && !found_; ++k) {
      if (bits(compiled[k].v) != bits(general[k].v) || bits(compiled[k].i) != bits(general[k].i)) {
        note() << what << "[" << k << "]: compiled (" << compiled[k].v << ", " << compiled[k].i << "), general ("
               << general[k].v << ", " << general[k].i << ")";
      }
    }
  }
  void count(const char* what, std::uint64_t compiled, std::uint64_t general) {
    if (!found_ && compiled != general) note() << what << ": compiled " << compiled << ", general " << general;
  }
  [[nodiscard]] bool found() const { return found_; }
  [[nodiscard]] std::string text() const { return text_.str(); }

 private:
  std::ostringstream& note() {
    found_ = true;
    text_.precision(17);
    return text_;
  }
  bool found_ = false;
  std::ostringstream text_;
};

std::string first_difference(const OptoLimiter& compiled, const OptoLimiter& general, double out_compiled,
                             double out_general) {
  Comparison c;
  c.real("output", out_compiled, out_general);
  c.reals("x", compiled.x, general.x);
  c.history("history", compiled.history, general.history);
  c.history("candidate history", compiled.candidate_history, general.candidate_history);
  c.reals("f", compiled.f, general.f);
  c.reals("last step", compiled.last_step, general.last_step);
  c.reals("step limit", compiled.step_limit, general.step_limit);
  c.reals("prev_x", compiled.prev_x, general.prev_x);
  c.reals("last_change", compiled.last_change, general.last_change);
  for (const Counter& k : counter_fields) c.count(k.name, compiled.counters.*k.field, general.counters.*k.field);
  c.count("failed calls", compiled.failed_calls, general.failed_calls);
  c.real("step length", compiled.h, general.h);
  for (std::size_t i = 0; i < compiled.chord_backoff.size(); ++i) {
    c.count("chord backoff", compiled.chord_backoff[i], general.chord_backoff[i]);
    c.count("iteration visits", compiled.iteration_visits[i], general.iteration_visits[i]);
  }
  c.count("fast countdown", compiled.fast_countdown, general.fast_countdown);
  c.count("latch valid", compiled.latch_valid, general.latch_valid);
  c.count("fast record", compiled.fast_record.present, general.fast_record.present);
  c.real("fast record's side", compiled.fast_record.side, general.fast_record.side);
  c.real("fast record's overdrive", compiled.fast_record.overdrive, general.fast_record.overdrive);
  c.count("fast slope usable", compiled.fast_slope.usable, general.fast_slope.usable);
  c.real("fast slope", compiled.fast_slope.value, general.fast_slope.value);
  c.real("frozen drive", compiled.frozen_drive, general.frozen_drive);
  c.count("current override", compiled.current_override.has_value(), general.current_override.has_value());
  c.real("LED current", compiled.led_current(), general.led_current());
  for (std::size_t side = 0; side < compiled.latch_values.size(); ++side) {
    c.count("latch values valid", compiled.latch_values[side].valid, general.latch_values[side].valid);
    c.reals("latch values", compiled.latch_values[side].values, general.latch_values[side].values);
  }
  return c.found() ? c.text() : std::string();
}

// ---- signals -------------------------------------------------------------------

double db(double level) { return std::pow(10.0, level / 20.0); }
double sine(double t, double hz) { return std::sin(2.0 * std::numbers::pi * hz * t); }

// In audio units (dBFS levels); the default threshold is -21.2 dBFS.
using Signal = double (*)(double t);

// Alternately 12 dB under and 12 dB over the threshold, 40 ms each: attack
// and release, the fast path near the window and the latch below it.
double in_and_out(double t) { return (std::fmod(t, 0.08) < 0.04 ? db(-33.2) : db(-9.2)) * sine(t, 1000.0); }
double quiet_tone(double t) { return db(-33.2) * sine(t, 440.0); }
double loud_low_tone(double t) { return db(-1.2) * sine(t, 100.0); }
double high_tone(double t) { return db(-15.2) * sine(t, 5000.0); }
// Far beyond what the processor's soft clipper lets through: steps that
// fail and are halved, and a fast rescue.
double overdriven_tone(double t) { return 6.0 * sine(t, 12000.0); }
double full_scale_square(double t) { return std::fmod(t, 0.005) < 0.0025 ? 1.0 : -1.0; }
// 10 ms at 18 dB over the threshold, then silence: the release.
double burst(double t) { return t >= 0.01 && t < 0.02 ? db(-3.2) * sine(t, 2000.0) : 0.0; }
// 20 ms of silence, then a DC step 10 dB over that the coupling capacitors let decay.
double silence_then_step(double t) { return t < 0.02 ? 0.0 : db(-11.2); }
// Over 40 ms a tone swells from 24 dB under to 36 dB over the threshold and back.
double swell(double t) { return db(-45.2 + 60.0 * std::sin(std::numbers::pi * t / 0.04)) * sine(t, 700.0); }
// Within half a dB of the window, where the detectors switch.
double near_window(double t) { return db(-21.0 + 0.5 * std::sin(2.0 * std::numbers::pi * 25.0 * t)) * sine(t, 1500.0); }
// One full-scale sample every 10 ms, at 192 kHz.
double clicks(double t) { return std::fmod(t + 0.5 / 192000.0, 0.01) < 1.0 / 192000.0 ? 1.0 : 0.0; }

// Changes made by the processor between samples, at `at` seconds.
struct Change {
  double at = nan;            // none when NaN
  double threshold_db = nan;  // THRESHOLD after it, unchanged when NaN
  double memory = nan;        // the light memory's multiplier after it, unchanged when NaN
  int cell = -1;              // the cell after it, unchanged when negative
  bool nan_sample = false;    // the sample at `at` is not a number
};

void apply(const Change& change, OptoLimiter& e) {
  if (!std::isnan(change.threshold_db)) e.set_threshold_voltage(threshold_voltage_for(change.threshold_db));
  if (!std::isnan(change.memory)) e.set_memory_multiplier(change.memory);
  if (change.cell >= 0) e.set_cell(cell_records[static_cast<std::size_t>(change.cell)]);
}

// Paths the compiled side must take in a case, each shown by a counter.
enum Path : unsigned {
  fast = 1u << 0,
  latch = 1u << 1,
  sweep = 1u << 2,
  chord = 1u << 3,
  chord_hit = 1u << 4,
  block = 1u << 5,  // the relaxation passes near the window, the latch and fast-solver calls
  halving = 1u << 6,
  second_attempt = 1u << 7,
  fast_rescue = 1u << 8,
  rescue = 1u << 9,
  homotopy = 1u << 10,
  last_resort = 1u << 11,
  sparse_fallback = 1u << 12,
  reset = 1u << 13,
};
struct PathCounter {
  Path path;
  const char* name;
  std::uint64_t EngineCounters::*field;
};
constexpr PathCounter path_counters[] = {
    {fast, "fast steps", &EngineCounters::fast_steps},
    {latch, "latch steps", &EngineCounters::latch_steps},
    {sweep, "sweeps (whole-set solves)", &EngineCounters::whole_solves},
    {chord, "chord checks", &EngineCounters::chord_checks},
    {chord_hit, "chord hits", &EngineCounters::chord_hits},
    {block, "block solves", &EngineCounters::block_solves},
    {halving, "halvings", &EngineCounters::halvings},
    {second_attempt, "second attempts", &EngineCounters::second_attempts},
    {fast_rescue, "fast rescues", &EngineCounters::fast_rescues},
    {rescue, "rescues", &EngineCounters::rescues},
    {homotopy, "homotopy ladders", &EngineCounters::homotopy_ladders},
    {last_resort, "last resorts", &EngineCounters::last_resorts},
    {sparse_fallback, "sparse fallbacks", &EngineCounters::sparse_fallbacks},
    {reset, "resets", &EngineCounters::resets},
};

constexpr unsigned limiting = fast | latch | sweep | chord | chord_hit | block;

struct Case {
  const char* fact;
  double rate;
  std::size_t cell;
  double seconds;
  Signal signal;
  std::array<Change, 2> changes;
  unsigned paths;
};

std::vector<Case> cases() {
  std::vector<Case> list = {
      {"a tone 12 dB under the threshold stays on the latch", 48000.0, 0, 0.05, quiet_tone, {}, latch | block},
      {"a 100 Hz tone 20 dB over the threshold at 44.1 kHz", 44100.0, 0, 0.06, loud_low_tone, {}, limiting},
      {"a 5 kHz tone 6 dB over the threshold at 96 kHz", 96000.0, 2, 0.04, high_tone, {}, limiting},
      {"a 12 kHz tone 37 dB over the threshold at 44.1 kHz", 44100.0, 0, 0.05, overdriven_tone, {},
       fast | sweep | chord | chord_hit | block | halving | second_attempt | fast_rescue},
      {"a full-scale square wave at 44.1 kHz", 44100.0, 7, 0.05, full_scale_square, {},
       fast | sweep | chord | chord_hit | block},
      {"a burst 18 dB over, then its release", 48000.0, 1, 0.08, burst, {}, limiting},
      {"silence, then a DC step 10 dB over", 48000.0, 3, 0.06, silence_then_step, {}, limiting},
      {"a tone swelling from 24 dB under to 36 dB over and back at 192 kHz", 192000.0, 0, 0.04, swell, {}, limiting},
      {"a tone hovering at the window", 48000.0, 4, 0.08, near_window, {}, limiting},
      {"full-scale clicks at 192 kHz", 192000.0, 6, 0.03, clicks, {}, limiting},
      {"a tone in and out of limiting at 192 kHz", 192000.0, 6, 0.1, in_and_out, {}, limiting},
      {"THRESHOLD raised above a limited tone, then lowered far under it", 48000.0, 0, 0.12, in_and_out,
       {Change{.at = 0.035, .threshold_db = -6.0}, Change{.at = 0.07, .threshold_db = -40.0}}, limiting},
      {"the light memory's multiplier and then the cell changed while limiting", 48000.0, 5, 0.08, in_and_out,
       {Change{.at = 0.05, .memory = 2.5}, Change{.at = 0.065, .cell = 1}}, limiting},
      {"a NaN sample in a limited tone fails every attempt, then resets", 48000.0, 0, 0.12, in_and_out,
       {Change{.at = 0.05, .nan_sample = true}},
       limiting | halving | second_attempt | rescue | homotopy | last_resort | sparse_fallback | reset},
  };
  for (std::size_t cell = 0; cell < cell_records.size(); ++cell) {
    list.push_back({"a tone in and out of limiting, each cell", 48000.0, cell, 0.12, in_and_out, {}, limiting});
  }
  return list;
}

TEST(OptoCompiledPath, ThePlugInsChannelComputesTheGeneralPathsBits) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(testing::Message() << c.fact << " (" << c.rate << " Hz, cell " << c.cell << ")");
    OptoLimiter compiled = compiled_channel(c.rate, c.cell);
    OptoLimiter general = general_channel(c.rate, c.cell);
    ASSERT_EQ(sides_apart(compiled, general), "");

    const EngineCounters before = compiled.counters;
    const auto samples = static_cast<std::size_t>(std::lround(c.seconds * c.rate));
    std::string difference;
    for (std::size_t n = 0; n < samples && difference.empty(); ++n) {
      const double t = static_cast<double>(n) / c.rate;
      double u = drive_scale * c.signal(t);
      for (const Change& change : c.changes) {
        if (std::isnan(change.at) || n != static_cast<std::size_t>(std::lround(change.at * c.rate))) continue;
        apply(change, compiled);
        apply(change, general);
        if (change.nan_sample) u = nan;
      }
      const double out_compiled = compiled.process_sample(u);
      const double out_general = general.process_sample(u);
      difference = first_difference(compiled, general, out_compiled, out_general);
      if (!difference.empty()) difference = "sample " + std::to_string(n) + ", " + difference;
    }
    if (!difference.empty()) {
      ADD_FAILURE() << "the compiled path left the general path's bits at " << difference;
      continue;  // the paths it reached before say nothing then
    }

    EngineCounters taken = compiled.counters;
    for (const Counter& k : counter_fields) taken.*k.field -= before.*k.field;
    for (const PathCounter& p : path_counters) {
      if ((c.paths & p.path) != 0) {
        EXPECT_GT(taken.*p.field, 0u) << "the case never reached the compiled " << p.name;
      }
    }
  }
}

// Single calls on every own set in turn, from starts near and far from the
// solution, three on each: what one call leaves (step bounds, chord backoffs)
// is where the next one starts, and far starts reach the bounds and their
// shrinking.
TEST(OptoCompiledPath, CallsOnEachOwnSetFromDisturbedStartsComputeTheGeneralPathsBits) {
  struct Start {
    const char* fact;
    double at;           // seconds of the in-and-out tone played first
    double disturbance;  // added to every unknown with alternating signs, in its unit
  };
  const Start starts[] = {
      {"under the threshold, 10 uV off", 0.03, 1e-5},
      {"under the threshold, 1 mV off", 0.03, 1e-3},
      {"limiting, 10 uV off", 0.06, 1e-5},
      {"limiting, 0.3 mV off", 0.05, 3e-4},
      {"limiting, 1 mV off", 0.06, 1e-3},
      {"limiting, 50 mV off", 0.06, 0.05},
      {"in the release, 0.5 mV off", 0.085, 5e-4},
      {"in the release, 2 V off", 0.09, 2.0},
  };
  constexpr std::size_t set_count = 6;  // all, reduced, latch, the three blocks
  const auto own_set = [](const OptoLimiter& e, std::size_t s) -> std::span<const std::size_t> {
    if (s == 0) return e.all_set;
    if (s == 1) return e.reduced_set;
    if (s == 2) return e.latch_set;
    return e.block_sets[s - 3];
  };
  std::uint64_t chord_checks = 0;
  std::uint64_t bounded_calls = 0;
  for (const Start& start : starts) {
    SCOPED_TRACE(start.fact);
    OptoLimiter compiled = compiled_channel(48000.0, 0);
    OptoLimiter general = general_channel(48000.0, 0);
    ASSERT_EQ(compiled.block_sets.size(), set_count - 3);
    ASSERT_EQ(sides_apart(compiled, general), "");
    const auto samples = static_cast<std::size_t>(std::lround(start.at * 48000.0));
    for (std::size_t n = 0; n < samples; ++n) {
      const double u = drive_scale * in_and_out(static_cast<double>(n) / 48000.0);
      compiled.process_sample(u);
      general.process_sample(u);
    }
    const std::uint64_t checks_before = compiled.counters.chord_checks;
    std::string difference;
    for (std::size_t s = 0; s < set_count && difference.empty(); ++s) {
      for (int call = 0; call < 3 && difference.empty(); ++call) {
        for (OptoLimiter* e : {&compiled, &general}) {
          for (std::size_t k = 0; k < e->unknowns; ++k) e->x[k] += (k % 2 == 0 ? 1.0 : -1.0) * start.disturbance;
          e->budget = 400;
        }
        const bool compiled_converged = compiled.newton(false, own_set(compiled, s));
        const bool general_converged = general.newton(false, own_set(general, s));
        difference = first_difference(compiled, general, compiled.x[compiled.output], general.x[general.output]);
        if (difference.empty() && compiled_converged != general_converged) difference = "convergence";
        if (!difference.empty()) {
          difference = "own set " + std::to_string(s) + ", call " + std::to_string(call) + ", " + difference;
        }
        for (const std::size_t k : own_set(compiled, s)) {
          if (!compiled.relative[k] && compiled.step_limit[k] < limiter::max_step_limit) {
            ++bounded_calls;
            break;
          }
        }
      }
    }
    EXPECT_EQ(difference, "") << "the compiled call left the general path's bits";
    chord_checks += compiled.counters.chord_checks - checks_before;
  }
  // The starts reach the chord check and the shrinking of the step bounds.
  EXPECT_GT(chord_checks, 0u);
  EXPECT_GT(bounded_calls, 0u);
}

}  // namespace
}  // namespace fusko::devices
