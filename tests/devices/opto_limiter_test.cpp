// One opto limiter channel: its device equations against their derivatives,
// the recorded Jacobian pattern, the window's switching point and the gain
// of a lit cell, threshold and cell changes, reset, and the allocation-free
// audio path.
#include "devices/opto_limiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "support/alloc_guard.hpp"

namespace fusko::devices {
namespace {

constexpr double rate = 48000.0;
constexpr double threshold_db = -21.2;  // the plug-in's default
constexpr double drive_scale = 2.87;    // volts at the limiter per unit of audio
constexpr const char* cell_names[8] = {"VTL5C3", "VTL5C1", "VTL5C2", "VTL5C4",
                                       "VTL5C9", "VTL5C10", "NSL-32SR3", "NSL-32SR3S"};

OptoLimiter channel(std::size_t cell = 0, double thr_db = threshold_db) {
  return OptoLimiter(rate, threshold_voltage_for(thr_db), cell_records[cell]);
}

// The plug-in's channel with its window dividers fixed (20 unknowns) or solved (24).
OptoLimiter channel_with_dividers(bool fixed) {
  LimiterConfig config = product_limiter_config(threshold_voltage_for(threshold_db), cell_records[0]);
  config.fixed_dividers = fixed;
  return OptoLimiter(rate, config);
}

// Compiled evaluations must give the general path's bits: EXPECT_EQ on
// doubles would take -0 for +0.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

std::size_t unknown(const OptoLimiter& e, std::size_t node) {
  return static_cast<std::size_t>(e.netlist().unknown_of_node[node]);
}

double sine(double amplitude, std::size_t n, double hz = 1000.0) {
  return amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate);
}

// Drives a channel with `samples` of a 1 kHz sine of the given amplitude (volts at the input).
void drive(OptoLimiter& e, double amplitude, std::size_t samples) {
  for (std::size_t n = 0; n < samples; ++n) e.process_sample(sine(amplitude, n));
}

TEST(OptoLimiter, SilenceLeavesBothDetectorsFullyOffAndTheCellDark) {
  for (std::size_t k = 0; k < cell_records.size(); ++k) {
    SCOPED_TRACE(cell_names[k]);
    OptoLimiter e = channel(k);
    EXPECT_TRUE(e.operating_point_converged());
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "at the operating point" : "after 0.1 s of silence");
      // |2000 · d| >= 22 for both comparators: they sink exactly nothing.
      EXPECT_TRUE(e.both_detectors_off());
      EXPECT_GT(e.node_voltage(opto::comparator_out), 14.99);  // pulled to the 15 V rail
      EXPECT_LT(e.node_voltage(8), 0.1);                        // NPN base: off
      EXPECT_LT(e.node_voltage(7) - 15.0, 1e-3);                // PNP base at its emitter: off
      EXPECT_LT(std::abs(e.led_current()), 1e-9);               // leakage only (about 15 pA)
      EXPECT_LT(e.light_state(), 1e-6);
      // Dark but for the light state's last micro-units: Newton settles x to
      // 1e-6 absolute, i.e. the light share to 1e-9 S.
      EXPECT_NEAR(e.cell_conductance(), 1.0 / cell_records[k][7], 1e-9);
      EXPECT_LT(std::abs(e.node_voltage(opto::output)), 1e-9);
      for (int n = 0; n < 4800; ++n) e.process_sample(0.0);
    }
  }
}

// States to test the equations at: rest, a lit cell, and a state with both
// comparators and their output in their steep regions.
struct State {
  const char* fact;
  std::vector<double> x;
  double homotopy;
};

std::vector<State> test_states(OptoLimiter& e) {
  std::vector<State> states;
  states.push_back({"at rest", std::vector<double>(e.x.begin(), e.x.end()), 1.0});
  drive(e, 2.0, 2400);  // far above the threshold: driver on, cell lit
  std::vector<double> lit(e.x.begin(), e.x.end());
  states.push_back({"lit", lit, 1.0});
  std::vector<double> edge = lit;
  edge[unknown(e, opto::detector_in)] = e.node_voltage(opto::upper_ref) + 0.0004;  // 2000·d = 0.8
  edge[unknown(e, opto::comparator_out)] = 0.05;                                  // w = tanh(0.625)
  edge[unknown(e, 7)] = 14.4;                                                      // PNP conducting
  states.push_back({"on the upper edge", edge, 1.0});
  std::vector<double> low = lit;
  low[unknown(e, opto::detector_in)] = e.node_voltage(opto::lower_ref) - 0.002;
  low[unknown(e, opto::comparator_out)] = -0.03;
  states.push_back({"past the lower edge at a low homotopy rung", low, 1.0 / 16.0});
  std::vector<double> clamped = lit;
  clamped[unknown(e, 23)] = -30.0;  // PNP: Vbc = −(V7 − V23) beyond VA·0.9, q clamped
  states.push_back({"with the PNP's Early factor clamped", clamped, 1.0});
  return states;
}

TEST(OptoLimiter, TheJacobianIsTheDerivativeOfTheResidual) {
  OptoLimiter e = channel(0);
  const std::size_t n = e.unknowns;
  for (const State& s : test_states(e)) {
    for (const bool dc : {false, true}) {
      SCOPED_TRACE(testing::Message() << s.fact << (dc ? ", operating-point form" : ", time-step form"));
      e.homotopy = s.homotopy;
      std::vector<double> xs = s.x;
      e.evaluate(xs, dc, true);
      const std::vector<double> jac(e.jac.begin(), e.jac.end());
      for (std::size_t col = 0; col < n; ++col) {
        // The light state rests near 1e-7, where x^p2 bends sharply: its step is relative.
        const double d = col == e.netlist().cell_state() ? 1e-4 * std::abs(s.x[col]) + 1e-12
                                                         : 1e-7 * (1.0 + std::abs(s.x[col]));
        xs[col] = s.x[col] + d;
        e.evaluate(xs, dc, false);
        const std::vector<double> up(e.f.begin(), e.f.end());
        xs[col] = s.x[col] - d;
        e.evaluate(xs, dc, false);
        xs[col] = s.x[col];
        for (std::size_t row = 0; row < n; ++row) {
          double row_scale = 0.0;
          for (std::size_t j = 0; j < n; ++j) row_scale = std::max(row_scale, std::abs(jac[row * n + j]));
          const double fd = (up[row] - e.f[row]) / (2.0 * d);
          // Central differences: step error d²·f''' (the steepest term, the
          // comparators' tanh at 2000/V, gives 1e-6 relative) and rounding of
          // about 1e-16·|f|/d; 1e-5 relative plus 1e-8 of the row's largest
          // entry bounds both.
          EXPECT_NEAR(jac[row * n + col], fd, 1e-5 * std::abs(fd) + 1e-8 * row_scale)
              << "row " << row << ", column " << col;
        }
      }
    }
  }
  e.homotopy = 1.0;
}

TEST(OptoLimiter, AHistoryOnlyEvaluationWritesTheHistoryOfAFullOne) {
  // Both numberings: which nodes are known, and so where a node is gathered
  // from, differs between them.
  for (const bool fixed : {true, false}) {
    OptoLimiter e = channel_with_dividers(fixed);
    drive(e, 0.5, 480);  // companion models with currents and a history of their own
    const std::vector<State> states = test_states(e);
    for (std::size_t i = 0; i < states.size(); ++i) {
      const State& s = states[i];
      for (const bool dc : {false, true}) {
        SCOPED_TRACE(testing::Message() << (fixed ? "fixed dividers, " : "solved dividers, ") << s.fact
                                        << (dc ? ", operating-point form" : ", time-step form"));
        e.homotopy = s.homotopy;
        e.evaluate(s.x, dc, false);
        const std::vector<limiter::HistoryPair> full(e.candidate_history.begin(), e.candidate_history.end());
        const std::vector<double> f(e.f.begin(), e.f.end());
        // Another state in between: a node voltage the history-only
        // evaluation failed to gather would show as that state's.
        e.evaluate(states[(i + 1) % states.size()].x, dc, false);
        e.candidate_history.fill(limiter::HistoryPair{-7.0, -7.0});
        e.history_only = true;
        e.evaluate(s.x, dc, false);
        e.history_only = false;
        for (std::size_t k = 0; k < full.size(); ++k) {
          EXPECT_EQ(bits(e.candidate_history[k].v), bits(full[k].v)) << "pair " << k;
          EXPECT_EQ(bits(e.candidate_history[k].i), bits(full[k].i)) << "pair " << k;
        }
        // With the Jacobian the flag does not apply: the evaluation is whole.
        e.history_only = true;
        e.evaluate(s.x, dc, true);
        e.history_only = false;
        for (std::size_t k = 0; k < f.size(); ++k) EXPECT_EQ(bits(e.f[k]), bits(f[k])) << "row " << k;
      }
    }
  }
}

TEST(OptoLimiter, AfterNewtonCallsOnPartsOfTheCircuitTheWholeJacobianIsAFreshOne) {
  // Calls on the reduced and latch sets leave other rows of jac stale; an
  // evaluation outside a call must still give the Jacobian a new channel gives.
  for (const double amplitude : {0.3, 3.0}) {
    SCOPED_TRACE(testing::Message() << "sine of " << amplitude << " V");
    OptoLimiter used = channel(0, -30.0);
    drive(used, amplitude, 2400);
    EXPECT_GT(used.counters.latch_steps + used.counters.fast_steps, 0u);
    OptoLimiter fresh = channel(0, -30.0);
    const std::vector<double> xs(used.x.begin(), used.x.end());
    used.evaluate(xs, false, true);
    fresh.evaluate(xs, false, true);
    for (std::size_t p = 0; p < used.jac.size(); ++p) EXPECT_EQ(used.jac[p], fresh.jac[p]) << "position " << p;
  }
}

// What an evaluation outside a Newton call leaves: the reference for the
// evaluations inside calls, which are compiled for the call's set.
struct Evaluation {
  std::vector<double> f;
  std::vector<double> jac;
  std::vector<limiter::HistoryPair> history;
  double led;
};

Evaluation evaluate_outside_a_call(OptoLimiter& e, const State& s, bool with_jacobian) {
  e.homotopy = s.homotopy;
  e.phase = limiter::Phase::plain;
  e.call_set = {};
  e.evaluate(s.x, false, with_jacobian);
  return {{e.f.begin(), e.f.end()},
          {e.jac.begin(), e.jac.end()},
          {e.candidate_history.begin(), e.candidate_history.end()},
          e.cell_led_current()};
}

TEST(OptoLimiter, AnIterationOnASolveSetGivesThatSetsRowsAsAWholeEvaluation) {
  // Inside a Newton call on a set, the components writing no row of the set
  // are left out; the rows the call's solve reads must not notice. Each set's
  // evaluation follows one at another state, so that a node voltage it
  // failed to gather would show as the other state's.
  for (const bool fixed : {true, false}) {
    OptoLimiter e = channel_with_dividers(fixed);
    ASSERT_TRUE(e.linear_cache_in_use());
    const std::size_t n = e.unknowns;
    struct Set {
      const char* name;
      std::span<const std::size_t> unknowns;
    };
    const std::vector<Set> sets{{"the audio block", e.block_sets[0]},
                                {"the sense block", e.block_sets[1]},
                                {"the driver block", e.block_sets[2]},
                                {"the reduced set", e.reduced_set},
                                {"the latch set", e.latch_set}};
    const std::vector<State> states = test_states(e);
    for (std::size_t i = 0; i < states.size(); ++i) {
      const State& s = states[i];
      const State& other = states[(i + 1) % states.size()];
      const Evaluation whole = evaluate_outside_a_call(e, s, true);
      for (const Set& set : sets) {
        SCOPED_TRACE(testing::Message() << (fixed ? "fixed dividers, " : "free dividers, ") << s.fact << ", "
                                        << set.name);
        e.call_set = {};
        e.evaluate(other.x, false, true);
        e.f.fill(-7.0);
        e.call_set = set.unknowns;
        e.evaluate(s.x, false, true);
        e.call_set = {};
        for (const std::size_t row : set.unknowns) {
          EXPECT_EQ(e.f[row], whole.f[row]) << "row " << row;
          for (std::size_t col = 0; col < n; ++col)
            EXPECT_EQ(e.jac[row * n + col], whole.jac[row * n + col]) << "row " << row << ", column " << col;
        }
      }
    }
    e.homotopy = 1.0;
  }
}

TEST(OptoLimiter, AWholeSystemIterationAndItsChordCheckEvaluateAsAnEvaluationOutsideACall) {
  // Inside a call on every unknown the evaluation restores only the device
  // positions of jac; a call on the reduced set first leaves the other rows
  // stale, and f and the candidate history are overwritten, so that any
  // entry the call's evaluation failed to write would show.
  for (const bool fixed : {true, false}) {
    OptoLimiter e = channel_with_dividers(fixed);
    ASSERT_TRUE(e.linear_cache_in_use());
    drive(e, 0.5, 480);  // companion models with currents and a history of their own
    const std::vector<State> states = test_states(e);
    for (std::size_t i = 0; i < states.size(); ++i) {
      const State& s = states[i];
      const State& other = states[(i + 1) % states.size()];
      for (const bool with_jacobian : {true, false}) {
        SCOPED_TRACE(testing::Message() << (fixed ? "fixed dividers, " : "free dividers, ") << s.fact
                                        << (with_jacobian ? ", an iteration" : ", the chord check"));
        const Evaluation outside = evaluate_outside_a_call(e, s, with_jacobian);
        e.call_set = e.reduced_set;
        e.evaluate(other.x, false, true);
        e.f.fill(-7.0);
        e.candidate_history.fill(limiter::HistoryPair{-7.0, -7.0});
        e.call_set = e.all_set;
        e.evaluate(s.x, false, with_jacobian);
        e.call_set = {};
        EXPECT_EQ(bits(e.cell_led_current()), bits(outside.led));
        for (std::size_t row = 0; row < e.unknowns; ++row) {
          EXPECT_EQ(bits(e.f[row]), bits(outside.f[row])) << "row " << row;
          if (!with_jacobian) continue;
          for (std::size_t col = 0; col < e.unknowns; ++col) {
            const std::size_t p = row * e.unknowns + col;
            EXPECT_EQ(bits(e.jac[p]), bits(outside.jac[p])) << "row " << row << ", column " << col;
          }
        }
        for (std::size_t k = 0; k < outside.history.size(); ++k) {
          EXPECT_EQ(bits(e.candidate_history[k].v), bits(outside.history[k].v)) << "pair " << k;
          EXPECT_EQ(bits(e.candidate_history[k].i), bits(outside.history[k].i)) << "pair " << k;
        }
      }
    }
    e.homotopy = 1.0;
  }
}

TEST(OptoLimiter, TheLinearTermsLieAsTheirNumberingSays) {
  // The compiled residuals read the triplets where linear_layout puts them;
  // a channel is built only when they lie there, and the layouts of the two
  // numberings differ, so the check can tell them apart.
  for (const bool fixed : {true, false}) {
    const OptoLimiter e = channel_with_dividers(fixed);
    const opto::Topology& own = fixed ? opto::fixed_divider_topology : opto::free_divider_topology;
    const opto::Topology& other = fixed ? opto::free_divider_topology : opto::fixed_divider_topology;
    EXPECT_TRUE(e.linear_terms().laid_out_as(linear_layout(own)));
    EXPECT_FALSE(e.linear_terms().laid_out_as(linear_layout(other)));
  }
}

TEST(OptoLimiter, ThePatternHoldsEveryPositionAnyStateWrites) {
  OptoLimiter e = channel(0);
  const std::size_t n = e.unknowns;
  // Recorded at rest, where the comparators are saturated and their slope on
  // the detector input is exactly 0: the position is in the pattern anyway.
  const std::size_t v9 = unknown(e, opto::comparator_out);
  const std::size_t v21 = unknown(e, opto::detector_in);
  e.evaluate(std::vector<double>(e.x.begin(), e.x.end()), false, true);
  EXPECT_EQ(e.jac[v9 * n + v21], 0.0);
  EXPECT_EQ(e.pattern[v9 * n + v21], 1u);

  std::vector<State> states = test_states(e);
  std::uint32_t seed = 12345;
  const auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;  // [−1, 1)
  };
  for (int k = 0; k < 200; ++k) {
    std::vector<double> xs = states[1].x;
    for (double& v : xs) v += 2.0 * uniform();
    states.push_back({"a random state near the lit one", xs, 1.0});
  }
  for (const State& s : states) {
    for (const bool dc : {false, true}) {
      e.homotopy = s.homotopy;
      e.evaluate(s.x, dc, true);
      for (std::size_t p = 0; p < n * n; ++p) {
        if (e.jac[p] != 0.0) {
          ASSERT_EQ(e.pattern[p], 1u) << s.fact << ": row " << p / n << ", column " << p % n;
        }
      }
    }
  }
  e.homotopy = 1.0;
}

// The window, in output terms (V18 / 2.87): Vth·11001/(20000·11.5)/2.87,
// 0.9976·10^(THRESHOLD/20), with the default trimmers.
double window_peak(double thr_db) {
  return threshold_voltage_for(thr_db) * 11001.0 / (20000.0 * 11.5) / drive_scale;
}

TEST(OptoLimiter, ThePhotocellLightsOnlyAboveTheWindowAndTheGainFollowsItsConductance) {
  EXPECT_NEAR(window_peak(threshold_db) / std::pow(10.0, threshold_db / 20.0), 0.9976, 5e-5);
  for (std::size_t k = 0; k < cell_records.size(); ++k) {
    for (const double offset_db : {-0.1, 0.1}) {
      SCOPED_TRACE(testing::Message() << cell_names[k] << ", output peak " << offset_db << " dB from the window");
      OptoLimiter e = channel(k);
      // The dark cell already shunts the feedback a little: aim the output peak.
      const double dark_gain = 1.0 / (1.0 + 10000.0 * e.cell_conductance());
      const double amplitude = drive_scale * window_peak(threshold_db) * std::pow(10.0, offset_db / 20.0) / dark_gain;
      double max_led = 0.0;
      double max_light = 0.0;
      double worst_gain_error = 0.0;
      for (std::size_t n = 0; n < 9600; ++n) {
        const double u = sine(amplitude, n);
        const double y = e.process_sample(u);
        max_led = std::max(max_led, e.led_current());
        max_light = std::max(max_light, e.light_state());
        // Near the peaks the stage's gain is 1/(1 + 10 000·G) of this very
        // sample; the coupling high-passes (0.034 Hz) and the op-amps' finite
        // loop gain at 1 kHz leave about 2e-4 of it.
        if (std::abs(u) > 0.9 * amplitude) {
          const double gain = 1.0 / (1.0 + 10000.0 * e.cell_conductance());
          worst_gain_error = std::max(worst_gain_error, std::abs(y / u - gain));
        }
      }
      EXPECT_LT(worst_gain_error, 1e-3);
      if (offset_db < 0.0) {
        EXPECT_LT(max_led, 1e-9);  // leakage only: no detector ever conducted
        EXPECT_LT(max_light, 1e-6);
      } else {
        // The driver conducts (a fast cell brings the peak back under the
        // window before the LED reaches its full 10 mA) and the cell lights.
        EXPECT_GT(max_led, 1e-4);
        EXPECT_GT(max_light, 1e-4);
        EXPECT_GT(e.cell_conductance(), 1.1 / cell_records[k][7]);
      }
      EXPECT_EQ(e.counters.resets, 0u);
    }
  }
}

TEST(OptoLimiter, AThresholdChangeTouchesOnlyTheKnownVoltagesAndTheLinearTerms) {
  for (const bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed dividers" : "free dividers");
    OptoLimiter e = channel_with_dividers(fixed);
    ASSERT_TRUE(e.linear_cache_in_use());
    drive(e, 0.1, 480);
    const std::vector<double> known(e.known_voltages().begin(), e.known_voltages().end());
    const std::vector<double> constants(e.linear_terms().constants().begin(), e.linear_terms().constants().end());
    const std::vector<double> matrix(e.linear_terms().jacobian().begin(), e.linear_terms().jacobian().end());
    const std::vector<std::uint8_t> pattern(e.pattern.begin(), e.pattern.end());
    const std::size_t builds = e.linear_terms().builds();
    const std::size_t matrix_builds = e.linear_terms().matrix_builds();
    const std::size_t updates = e.whole_lu->update_count();

    e.process_sample(sine(0.1, 480));
    EXPECT_EQ(e.linear_terms().builds(), builds) << "an unchanged threshold rebuilds nothing";

    const double vth = threshold_voltage_for(-12.0);
    e.set_threshold_voltage(vth);
    e.process_sample(sine(0.1, 481));
    const std::vector<std::size_t> moved =
        fixed ? std::vector<std::size_t>{3, 4, 10, 11, 19, 20} : std::vector<std::size_t>{3, 4};
    for (std::size_t node = 0; node < opto::node_count; ++node) {
      if (!e.netlist().known(node) || node == opto::input) continue;
      const bool should_move = std::count(moved.begin(), moved.end(), node) > 0;
      EXPECT_EQ(e.known_voltages()[node] != known[node], should_move) << "node " << node;
    }
    EXPECT_EQ(e.known_voltages()[3], vth);
    if (fixed) {
      EXPECT_EQ(e.known_voltages()[11], 1000.0 * vth / 11500.0);
    }
    EXPECT_EQ(e.linear_terms().builds(), builds + 1);
    EXPECT_EQ(e.linear_terms().matrix_builds(), matrix_builds);
    EXPECT_TRUE(std::equal(matrix.begin(), matrix.end(), e.linear_terms().jacobian().begin()));
    // With the dividers fixed no resistor joins a reference to an unknown;
    // without, the trimmers feed nodes 19 and 20.
    const bool same_constants =
        std::equal(constants.begin(), constants.end(), e.linear_terms().constants().begin());
    EXPECT_EQ(same_constants, fixed);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), e.pattern.begin()));
    EXPECT_EQ(e.whole_lu->update_count(), updates);
  }
}

TEST(OptoLimiter, TheLinearCacheEvaluatesAsTheResistorsThemselves) {
  LimiterConfig direct = product_limiter_config(threshold_voltage_for(threshold_db), cell_records[0]);
  direct.linear_cache = false;
  OptoLimiter plain(rate, direct);
  OptoLimiter cached = channel(0);
  ASSERT_FALSE(plain.linear_cache_in_use());
  ASSERT_TRUE(cached.linear_cache_in_use());
  const std::size_t n = cached.unknowns;
  for (const State& s : test_states(cached)) {
    SCOPED_TRACE(s.fact);
    cached.homotopy = plain.homotopy = s.homotopy;
    cached.set_sources(0.3);
    plain.set_sources(0.3);
    // Same history, so that the reactive parts agree too.
    plain.history.copy_from(cached.history);
    cached.evaluate(s.x, false, true);
    plain.evaluate(s.x, false, true);
    for (std::size_t row = 0; row < n; ++row) {
      double scale = 0.0;
      for (std::size_t j = 0; j < n; ++j) scale = std::max(scale, std::abs(plain.jac[row * n + j] * s.x[j]));
      // The cache sums g·x term by term where the resistor forms g·(Va − Vb):
      // the residuals differ by roundings of the row's largest term.
      EXPECT_NEAR(cached.f[row], plain.f[row], 1e-14 * (scale + std::abs(plain.f[row]))) << "row " << row;
      for (std::size_t col = 0; col < n; ++col) {
        EXPECT_NEAR(cached.jac[row * n + col], plain.jac[row * n + col], 1e-15 * std::abs(plain.jac[row * n + col]))
            << "row " << row << ", column " << col;
      }
    }
  }
}

TEST(OptoLimiter, FreeDividersSolveToTheSameOutput) {
  LimiterConfig free_config = product_limiter_config(threshold_voltage_for(threshold_db), cell_records[0]);
  free_config.fixed_dividers = false;
  OptoLimiter free_dividers(rate, free_config);
  OptoLimiter fixed = channel(0);
  double worst = 0.0;
  for (std::size_t n = 0; n < 4800; ++n) {
    const double u = sine(1.0, n);  // 6 dB above the window
    worst = std::max(worst, std::abs(free_dividers.process_sample(u) - fixed.process_sample(u)));
  }
  // The divider nodes are solved to Newton's 1e-6 instead of being exact; the
  // outputs (about 0.3 V) agree to far better than a hundredth of a dB.
  EXPECT_LT(worst, 1e-5);
  EXPECT_NEAR(free_dividers.node_voltage(opto::upper_ref), fixed.node_voltage(opto::upper_ref), 1e-6);
}

// The plug-in's numbering has its Newton calls compiled for every own set; a
// mismatch between the listed sets and the netlist's would fall back to the
// general path silently, with the same results and only slower.
TEST(OptoLimiter, ThePlugInsChannelRunsEveryOwnSetCompiled) {
  const OptoLimiter fixed = channel(0);
  EXPECT_TRUE(fixed.runs_fixed(fixed.all_set));
  EXPECT_TRUE(fixed.runs_fixed(fixed.reduced_set));
  EXPECT_TRUE(fixed.runs_fixed(fixed.latch_set));
  ASSERT_FALSE(fixed.block_sets.empty());
  for (const auto& block : fixed.block_sets) EXPECT_TRUE(fixed.runs_fixed(block));

  const OptoLimiter free_dividers = channel_with_dividers(false);
  EXPECT_FALSE(free_dividers.runs_fixed(free_dividers.all_set));
  EXPECT_FALSE(free_dividers.runs_fixed(free_dividers.reduced_set));
}

TEST(OptoLimiter, ResetReturnsToTheSafeStateAndRendersAsAFreshChannel) {
  OptoLimiter used = channel(0);
  drive(used, 1.5, 4800);
  ASSERT_GT(used.light_state(), 1e-3);
  ASSERT_GT(used.counters.fast_steps, 0u);
  // Stop right after a fast step, with its record and override pending.
  for (std::size_t n = 4800; !used.current_override && n < 9600; ++n) used.process_sample(sine(1.5, n));
  ASSERT_TRUE(used.fast_record.present);
  ASSERT_TRUE(used.current_override.has_value());
  used.reset();
  EXPECT_TRUE(std::equal(used.x.begin(), used.x.end(), used.safe_x.begin()));
  for (std::size_t k = 0; k < used.history.size(); ++k) {
    EXPECT_EQ(used.history[k].v, used.safe_history[k].v);
    EXPECT_EQ(used.history[k].i, used.safe_history[k].i);
  }
  EXPECT_EQ(used.last_input, 0.0);
  EXPECT_EQ(used.restarts(), 1u);
  // The fast solver starts fresh.
  EXPECT_FALSE(used.fast_record.present);
  EXPECT_FALSE(used.fast_slope.usable);
  EXPECT_FALSE(used.current_override.has_value());
  EXPECT_EQ(used.offset, 0.0);
  EXPECT_TRUE(std::isnan(used.frozen_drive));

  // The driver's stored on and off states survive a reset (they describe the
  // circuit, not the signal); they only move where Newton starts, so the two
  // channels converge on the same solutions: 1e-9 V is a thousandth of
  // Newton's step tolerance (the runs differ by about 1e-14 V).
  EXPECT_TRUE(used.latch_values[0].valid || used.latch_values[1].valid);
  OptoLimiter fresh = channel(0);
  for (std::size_t n = 0; n < 4800; ++n) {
    const double u = sine(1.5, n);
    ASSERT_NEAR(used.process_sample(u), fresh.process_sample(u), 1e-9) << "sample " << n;
  }
}

TEST(OptoLimiter, ACellOrMultiplierChangeActsAtOnce) {
  OptoLimiter e = channel(0);
  drive(e, 1.0, 2400);
  const double x = e.light_state();
  ASSERT_GT(x, 1e-3);
  e.set_cell(cell_records[3]);
  EXPECT_EQ(e.cell(), cell_records[3]);
  EXPECT_EQ(e.cell_conductance(), cell_conductance_at(x, 1.0, cell_records[3]));
  e.set_memory_multiplier(0.5);
  EXPECT_EQ(e.cell_conductance(), 1.0 / 400000.0 + 0.001 * 0.5 * x);
  // The next evaluation already uses the new record's dark resistance.
  e.evaluate(std::vector<double>(e.x.begin(), e.x.end()), false, true);
  const std::size_t a = unknown(e, 15);
  const std::size_t cx = e.netlist().cell_state();
  EXPECT_NEAR(e.jac[a * e.unknowns + cx], 0.001 * 0.5 * (e.node_voltage(15) - e.node_voltage(17)), 1e-18);
}

TEST(OptoLimiter, AfterACellChangeTheNextEvaluationTakesTheNewCellsLight) {
  // Found lit, the LED current is the same at the same x: what the channel
  // remembers of the old cell's light must not stand in for the new one's.
  OptoLimiter e = channel(0);
  drive(e, 1.0, 2400);
  ASSERT_GT(e.cell_led_current(), 0.0);
  const std::vector<double> at(e.x.begin(), e.x.end());
  const std::size_t cx = e.netlist().cell_state();
  e.set_sources(0.25);
  e.evaluate(at, false, true);
  const double old_row = e.f[cx];
  e.set_cell(cell_records[3]);
  e.evaluate(at, false, true);

  // The same state in a channel made for the new cell.
  OptoLimiter other = channel(3);
  other.history.copy_from(e.history);
  other.set_sources(0.25);
  other.evaluate(at, false, true);
  ASSERT_NE(other.f[cx], old_row) << "the two cells give the same light: the check would prove nothing";
  EXPECT_EQ(e.f[cx], other.f[cx]);
  for (std::size_t j = 0; j < e.unknowns; ++j) {
    EXPECT_EQ(e.jac[cx * e.unknowns + j], other.jac[cx * e.unknowns + j]) << "column " << j;
  }
}

TEST(OptoLimiter, TheAudioPathAllocatesNothing) {
  OptoLimiter e = channel(0);
  drive(e, 0.1, 100);  // first touches done outside the guard
  double sink = 0.0;
  fusko::test::AllocGuard guard;
  for (std::size_t n = 0; n < 2400; ++n) sink += e.process_sample(sine(n < 1200 ? 0.2 : 2.0, n));
  e.set_threshold_voltage(threshold_voltage_for(-30.0));
  e.set_cell(cell_records[6]);
  e.set_memory_multiplier(0.8);
  for (std::size_t n = 0; n < 1200; ++n) sink += e.process_sample(sine(1.0, n));
  e.reset();
  sink += e.process_sample(std::nan(""));  // recovers through a reset
  for (std::size_t n = 0; n < 100; ++n) sink += e.process_sample(sine(0.5, n));
  EXPECT_EQ(guard.counts().total(), 0u);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace fusko::devices
