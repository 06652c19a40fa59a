// The opto limiter's fast solver and driver latch: the driver tables, their
// lookup and inverse, the search's exits, the latch hooks, and that with all
// of it on the limiter does what it does without.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

#include "devices/driver_tables.hpp"
#include "devices/opto_limiter.hpp"

namespace fusko::devices {
namespace {

constexpr double rate = 48000.0;
constexpr double threshold_db = -21.2;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr const char* cell_names[8] = {"VTL5C3", "VTL5C1", "VTL5C2", "VTL5C4",
                                       "VTL5C9", "VTL5C10", "NSL-32SR3", "NSL-32SR3S"};

// The window in volts of V18 with the default trimmers.
double window() { return threshold_voltage_for(threshold_db) * 11001.0 / (20000.0 * 11.5); }

double sine(double amplitude, std::size_t n) {
  return amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / rate);
}

std::size_t unknown(const OptoLimiter& e, std::size_t node) {
  return static_cast<std::size_t>(e.netlist().unknown_of_node[node]);
}

// Currents rising by 0.05 mA per point, optionally flat from point 200 on.
DriverTables ramp_tables(bool flat_top) {
  DriverTables t;
  for (std::size_t k = 0; k < DriverTables::points; ++k) t.set_current(k, 0.05 * static_cast<double>(flat_top ? std::min<std::size_t>(k, 200) : k), true);
  EXPECT_TRUE(t.finish(cell_records[0]));
  return t;
}

TEST(DriverTables, TheInverseLookupClampsAndSplitsFlatRuns) {
  const DriverTables rising = ramp_tables(false);
  const DriverTables flat = ramp_tables(true);
  const double w = DriverTables::width;
  struct Case {
    const char* fact;
    const DriverTables* table;
    double light;
    double overdrive;
  };
  const Case cases[] = {
      {"below the table: index 0, fraction 0, the bottom of the range", &rising, -1.0, DriverTables::lowest},
      {"above a rising top: index 255, fraction 1, the top", &rising, 1e9, 256.0 * w / 256.0 + DriverTables::lowest},
      {"above a flat top: index 255 between equal entries, fraction 0.5", &flat, 1e9,
       255.5 * w / 256.0 + DriverTables::lowest},
      {"on a flat run inside the table, fraction 0.5", &flat, flat.light()[230],
       255.5 * w / 256.0 + DriverTables::lowest},
      {"an entry itself: fraction 0 at its index", &rising, rising.light()[100], 100.0 * w / 256.0 + DriverTables::lowest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    // Same formula, same operations: equal to the last bit but for the product's rounding.
    EXPECT_NEAR(c.table->overdrive_for_light(c.light), c.overdrive, 1e-18);
  }
  // Inside, the inverse undoes the lookup (to the rounding of the division).
  for (const double s : {-2.2e-3, -1e-3, 3.3e-4}) {
    EXPECT_NEAR(rising.overdrive_for_light(rising.light_at(s)), s, 1e-15) << s;
  }
}

TEST(DriverTables, LookupsGiveTheEndEntriesExactlyAndInterpolateBetween) {
  const DriverTables t = ramp_tables(false);
  EXPECT_EQ(t.current_at(DriverTables::lowest), t.current()[0]);
  EXPECT_EQ(t.current_at(-1.0), t.current()[0]);
  EXPECT_EQ(t.current_at(DriverTables::highest), t.current()[256]);
  EXPECT_EQ(t.current_at(1.0), t.current()[256]);
  // Halfway between points 10 and 11: 0.525 mA on the ramp.
  EXPECT_NEAR(t.current_at(0.5 * (DriverTables::overdrive(10) + DriverTables::overdrive(11))), 0.525, 1e-12);
}

TEST(DriverTables, TheTablesNeverDecreaseAndAreValidOnlyWhenEverySolveHeld) {
  struct Case {
    const char* fact;
    std::size_t bad_point;  // points: none
    double bad_value;
    bool converged;
    double top;  // mA at point 256
    bool valid;
  };
  constexpr std::size_t none = DriverTables::points;
  const Case cases[] = {
      {"a driver that turns on from off is usable", none, 0.0, true, 11.0, true},
      {"one solve that did not converge spoils the table", 40, 0.1, false, 11.0, false},
      {"a current that is not a number spoils it", 40, nan, true, 11.0, false},
      {"a top within 100 times the bottom tells nothing", none, 0.0, true, 50e-9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    DriverTables t;
    for (std::size_t k = 0; k < DriverTables::points; ++k) {
      double ma = k < 128 ? 1e-9 : c.top;
      if (k == 60) ma = 0.5 * c.top;  // a dip below its neighbours
      if (k == 59) ma = c.top;
      const bool bad = k == c.bad_point;
      t.set_current(k, bad ? c.bad_value : ma, bad ? c.converged : true);
    }
    EXPECT_EQ(t.finish(cell_records[0]), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(t.current()[60], c.top) << "the dip is raised to its predecessor";
    for (std::size_t k = 1; k < DriverTables::points; ++k) {
      EXPECT_GE(t.current()[k], t.current()[k - 1]);
      EXPECT_GE(t.light()[k], t.light()[k - 1]);
    }
  }
  // A NaN predecessor is passed over: the next entry keeps its own value.
  DriverTables t;
  t.set_current(0, 1.0, true);
  t.set_current(1, nan, true);
  t.set_current(2, 0.5, true);
  EXPECT_EQ(t.current()[2], 0.5);
}

TEST(OptoFastSolver, TheChannelsDriverTablesSpanOffToFullyOn) {
  const OptoLimiter e(rate, threshold_voltage_for(threshold_db), cell_records[0]);
  const DriverTables& t = e.driver_tables();
  ASSERT_TRUE(t.valid());
  EXPECT_LT(t.current()[0], 1e-6);  // mA: leakage, the driver is off at −2.4 mV
  EXPECT_NEAR(t.current()[256], 11.0, 0.5);  // (15 V − two diode drops) / 1.2 kΩ
  EXPECT_TRUE(t.light_is_for(cell_records[0]));
  // Building the tables leaves the channel at its operating point.
  for (std::size_t k = 0; k < e.unknowns; ++k) EXPECT_EQ(e.x[k], e.safe_x[k]) << k;
  EXPECT_EQ(e.offset, 0.0);
}

TEST(OptoFastSolver, BothDetectorsAreOffOnlyElevenMillivoltsInsideTheWindow) {
  OptoLimiter e(rate, threshold_voltage_for(threshold_db), cell_records[0]);
  const double upper = e.node_voltage(opto::upper_ref);
  const double lower = e.node_voltage(opto::lower_ref);
  struct Case {
    const char* fact;
    double v21;
    bool off;
  };
  const Case cases[] = {
      {"10.9 mV under the upper reference", upper - 0.0109, false},
      {"11.1 mV under it", upper - 0.0111, true},
      {"10.9 mV above the lower reference", lower + 0.0109, false},
      {"11.1 mV above it", lower + 0.0111, true},
      {"in the middle of the window", 0.0, true},
      {"past the upper reference", upper + 0.001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    e.x[unknown(e, opto::detector_in)] = c.v21;
    EXPECT_EQ(e.both_detectors_off(), c.off);
  }
}

TEST(OptoFastSolver, TheSearchsExitsReportTheTablesCurrent) {
  struct Case {
    const char* fact;
    double u;  // V at the input, one sample from rest
    bool bottom;
  };
  const Case cases[] = {
      {"no record and no overdrive at −2.4 mV: accepts −2.4 mV with the off current", 0.05, true},
      {"an input far above the window saturates the driver: the top current", 3.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    OptoLimiter e(rate, threshold_voltage_for(threshold_db), cell_records[0]);
    const DriverTables& t = e.driver_tables();
    ASSERT_FALSE(e.fast_record.present);
    e.set_sources(c.u);
    ASSERT_TRUE(e.fast_solve());
    EXPECT_TRUE(e.fast_record.present);
    EXPECT_EQ(e.fast_record.side, 1.0);
    EXPECT_EQ(e.fast_record.overdrive, c.bottom ? DriverTables::lowest : DriverTables::highest);
    ASSERT_TRUE(e.current_override.has_value());
    EXPECT_EQ(*e.current_override, c.bottom ? t.current()[0] : t.current()[256]);
    EXPECT_EQ(e.led_current(), *e.current_override / 1000.0);
    EXPECT_TRUE(std::isnan(e.frozen_drive));
  }
}

TEST(OptoFastSolver, AnAcceptedOverdriveIsTheOneTheComparatorSees) {
  OptoLimiter e(rate, threshold_voltage_for(threshold_db), cell_records[0]);
  // Up a steady tone 1 dB over the window until a fast step ends inside the driver's range.
  const double a = window() * std::pow(10.0, 1.0 / 20.0);
  std::size_t found = 0;
  for (std::size_t n = 0; n < 24000 && found < 5; ++n) {
    const std::uint64_t before = e.counters.fast_steps;
    e.process_sample(sine(a, n));
    if (e.counters.fast_steps == before || !e.fast_record.present) continue;
    const double s = e.fast_record.overdrive;
    if (s <= DriverTables::lowest || s >= DriverTables::highest) continue;
    ++found;
    // Overdrive of the active detector: above the upper reference, or below the lower one.
    const double reference = e.node_voltage(e.fast_record.side > 0.0 ? opto::upper_ref : opto::lower_ref);
    const double actual = e.fast_record.side * (e.node_voltage(opto::detector_in) - reference);
    EXPECT_NEAR(actual, s, 1e-6) << "sample " << n;  // the acceptance tolerance
    EXPECT_EQ(*e.current_override, e.driver_tables().current_at(s));
  }
  EXPECT_EQ(found, 5u);
}

TEST(OptoFastSolver, ACellChangeRebuildsTheLightTableAtTheNextFastSolve) {
  OptoLimiter e(rate, threshold_voltage_for(threshold_db), cell_records[0]);
  const std::size_t builds = e.driver_tables().light_builds();
  e.set_cell(cell_records[3]);
  EXPECT_FALSE(e.driver_tables().light_is_for(cell_records[3])) << "nothing happens before the fast solver runs";
  e.set_sources(0.05);
  ASSERT_TRUE(e.fast_solve());
  EXPECT_TRUE(e.driver_tables().light_is_for(cell_records[3]));
  EXPECT_EQ(e.driver_tables().light_builds(), builds + 1);
  DriverTables expected = e.driver_tables();
  expected.compute_light(cell_records[3]);
  for (std::size_t k = 0; k < DriverTables::points; ++k) EXPECT_EQ(e.driver_tables().light()[k], expected.light()[k]) << k;
  e.set_sources(0.06);
  ASSERT_TRUE(e.fast_solve());
  EXPECT_EQ(e.driver_tables().light_builds(), builds + 1) << "once per change";
}

TEST(OptoFastSolver, TheLatchStoresAndRestoresTheDriversTwoStates) {
  OptoLimiter e(rate, threshold_voltage_for(threshold_db), cell_records[0]);
  const std::size_t v9 = unknown(e, opto::comparator_out);
  const std::size_t v21 = unknown(e, opto::detector_in);
  // At rest the driver is off: side 0.
  e.store_latch();
  EXPECT_TRUE(e.latch_values[0].valid);
  EXPECT_FALSE(e.latch_values[1].valid);
  for (std::size_t i = 0; i < OptoLimiter::latch_size; ++i) EXPECT_EQ(e.latch_values[0].values[i], e.x[e.latch_set[i]]);
  ASSERT_GT(e.x[v9], 14.9);

  // A lit driver: node 9 pulled below half the rail, side 1.
  for (std::size_t n = 0; n < 240; ++n) e.process_sample(sine(3.0 * window(), n));
  for (std::size_t i = 0; i < OptoLimiter::latch_size; ++i) e.x[e.latch_set[i]] = 1.0 + static_cast<double>(i);
  e.x[v9] = 1.0;
  e.store_latch();
  ASSERT_TRUE(e.latch_values[1].valid);
  EXPECT_EQ(e.latch_values[1].values[0], 1.0);  // node 9 is the latch set's first member

  struct Case {
    const char* fact;
    double v21;
    double v9;
    int loads;  // the side whose stored state node 9 then holds; −1: untouched
  };
  const double upper = e.node_voltage(opto::upper_ref);
  const Case cases[] = {
      {"heading on with the driver off: jumps to the stored on state", upper + 0.01, 14.0, 1},
      {"heading off with the driver on: jumps to the stored off state", 0.0, 1.0, 0},
      {"inside the window with the driver off: nothing to do", 0.0, 14.0, -1},
      {"past the window with the driver on: nothing to do", upper + 0.01, 1.0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    e.x[v21] = c.v21;
    e.x[v9] = c.v9;
    e.latch_switch();
    EXPECT_EQ(e.x[v9], c.loads < 0 ? c.v9 : e.latch_values[static_cast<std::size_t>(c.loads)].values[0]);
  }
}

TEST(OptoFastSolver, ApplyLatchSettlesTheDriverForTheOverridesSide) {
  struct Case {
    const char* fact;
    double override_ma;  // NaN: none
    bool settles;
  };
  const Case cases[] = {
      {"no override: the latch set is left as it is", nan, false},
      {"an override near the top: settled from the stored on state", 10.0, true},
      {"an override near the bottom: settled from the stored off state", 0.0, true},
      {"in between: settled from where the driver is", 3.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    OptoLimiter e(rate, threshold_voltage_for(threshold_db), cell_records[0]);
    const std::size_t v9 = unknown(e, opto::comparator_out);
    e.store_latch();  // off, at rest
    e.x[v9] = 1.0;    // and a stand-in for the on state
    e.store_latch();
    e.x[v9] = e.latch_values[0].values[0];
    e.set_sources(0.05);
    e.fast_record = OptoLimiter::FastRecord{true, 1.0, -0.001};
    if (!std::isnan(c.override_ma)) e.current_override = c.override_ma;
    // Disturb the driver so that a settling solve has something to do.
    e.x[v9] = 12.0;
    e.apply_latch();
    EXPECT_FALSE(e.fast_record.present) << "cleared before the latch is applied";
    EXPECT_FALSE(e.current_override.has_value());
    if (!c.settles) {
      EXPECT_EQ(e.x[v9], 12.0);
      continue;
    }
    // Settled: the latch set's rows balance (amperes; Newton stops at a
    // step of 1e-6 V on nodes of kilohm-scale conductances).
    e.evaluate(std::vector<double>(e.x.begin(), e.x.end()), false, false);
    for (const std::size_t k : e.latch_set) EXPECT_LT(std::abs(e.f[k]), 1e-9) << "row " << k;
    EXPECT_GT(e.x[v9], 14.9);  // quiet input: the driver is off again
  }
}

TEST(OptoFastSolver, AnUnusableTableLeavesTheLimiterToNewton) {
  // Built with the window closed (a threshold of 0 V) both comparators
  // conduct at every overdrive, so the table shows no switching and is
  // refused; the window is opened afterwards.
  OptoLimiter broken(rate, 0.0, cell_records[0]);
  ASSERT_FALSE(broken.driver_tables().valid());
  broken.set_threshold_voltage(threshold_voltage_for(threshold_db));
  broken.set_sources(0.05);
  EXPECT_FALSE(broken.fast_solve());
  EXPECT_TRUE(std::isnan(broken.frozen_drive));

  LimiterConfig newton = product_limiter_config(threshold_voltage_for(threshold_db), cell_records[0]);
  newton.fast_path_first = false;
  OptoLimiter reference(rate, newton);
  for (std::size_t n = 0; n < 24000; ++n) {  // the closed window lit the cell: let it go dark
    broken.process_sample(0.0);
    reference.process_sample(0.0);
  }
  const double a = 2.0 * window();
  double peak_broken = 0.0, peak_reference = 0.0;
  for (std::size_t n = 0; n < 9600; ++n) {
    const double yb = broken.process_sample(sine(a, n));
    const double yr = reference.process_sample(sine(a, n));
    if (n >= 4800) {
      peak_broken = std::max(peak_broken, std::abs(yb));
      peak_reference = std::max(peak_reference, std::abs(yr));
    }
  }
  EXPECT_EQ(broken.counters.fast_steps, 0u);
  EXPECT_EQ(broken.counters.fast_rescues, 0u);
  EXPECT_LT(peak_reference, 1.5 * window()) << "the reference limits";
  // Same circuit, same Newton: the held peaks agree to well within 0.1 dB.
  EXPECT_NEAR(20.0 * std::log10(peak_broken / peak_reference), 0.0, 0.1);
}

// A signal with tone bursts around the window and, after them, a real
// recording peaking 10 dB above it.
std::vector<double> test_signal() {
  std::vector<double> in;
  for (const double db : {-3.0, 0.0, 0.5, 3.0, 10.0, -1.0, 6.0}) {
    const double a = window() * std::pow(10.0, db / 20.0);
    for (std::size_t n = 0; n < 4800; ++n) in.push_back(sine(a, n));
    for (std::size_t n = 0; n < 2400; ++n) in.push_back(0.1 * sine(a, n));
  }
  SF_INFO info{};
  SNDFILE* f = sf_open("/usr/share/sounds/alsa/Front_Center.wav", SFM_READ, &info);
  EXPECT_NE(f, nullptr) << "the recording comes with alsa-utils (scripts/setup)";
  if (f == nullptr) return in;
  std::vector<float> rec(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, rec.data(), info.frames);
  sf_close(f);
  float peak = 0.0f;
  for (const float v : rec) peak = std::max(peak, std::abs(v));
  for (std::size_t n = 0; n < rec.size(); n += static_cast<std::size_t>(info.channels))
    in.push_back(static_cast<double>(rec[n] / peak) * window() * std::pow(10.0, 10.0 / 20.0));
  return in;
}

struct Rendered {
  std::vector<double> y;
  limiter::EngineCounters counters;
};

Rendered render(const LimiterConfig& config, const std::vector<double>& in) {
  OptoLimiter e(rate, config);
  Rendered r{std::vector<double>(in.size()), {}};
  for (std::size_t n = 0; n < in.size(); ++n) r.y[n] = e.process_sample(in[n]);
  r.counters = e.counters;
  return r;
}

LimiterConfig newton_only(LimiterConfig c) {
  c.fast_path_first = false;
  c.predictor = false;  // and with it the latch switch
  c.latch_check = false;
  return c;
}

TEST(OptoFastSolver, TheFastPathAndTheLatchDoNotChangeWhatTheLimiterDoes) {
  const std::vector<double> in = test_signal();
  // The cells on which Newton alone solves every sample of the signal (each
  // rescue it needs converges), so that it can serve as the reference.
  for (const std::size_t cell : {0u, 1u, 2u, 6u}) {
    SCOPED_TRACE(cell_names[cell]);
    const LimiterConfig with = product_limiter_config(threshold_voltage_for(threshold_db), cell_records[cell]);
    const Rendered fast = render(with, in);
    const Rendered newton = render(newton_only(with), in);
    ASSERT_EQ(newton.counters.rescues, newton.counters.rescue_successes);
    ASSERT_GT(fast.counters.fast_steps, in.size() / 50);
    ASSERT_GT(fast.counters.latch_steps, in.size() / 5);
    double peak = 0.0, worst = 0.0, worst_db = 0.0;
    for (std::size_t n = 0; n < in.size(); ++n) {
      peak = std::max(peak, std::abs(newton.y[n]));
      worst = std::max(worst, std::abs(fast.y[n] - newton.y[n]));
    }
    for (std::size_t w = 0; w + 480 <= in.size(); w += 240) {
      double ef = 0.0, en = 0.0;
      for (std::size_t n = w; n < w + 480; ++n) {
        ef += fast.y[n] * fast.y[n];
        en += newton.y[n] * newton.y[n];
      }
      if (en < 480.0 * 1e-4 * peak * peak) continue;  // windows 40 dB under the peak and quieter
      worst_db = std::max(worst_db, std::abs(10.0 * std::log10(ef / en)));
    }
    // Both solve the same equations, but where the driver switches Newton
    // halves its steps and the fast solver takes the whole sample, so single
    // samples of an attack differ by a little (0.4 % of the peak at most
    // seen); the level over 10 ms agrees to a few thousandths of a dB.
    EXPECT_LT(worst, 0.01 * peak);
    EXPECT_LT(worst_db, 0.1);
    EXPECT_EQ(fast.counters.rescues, 0u);
    EXPECT_EQ(fast.counters.last_resorts, 0u);
  }
}

TEST(OptoFastSolver, WithTheFastPathEverySampleIsSolvedWithoutARescue) {
  // On the fast cells Newton alone fails now and then near the threshold
  // (even at an eighth of a sample), and a failed step is kept as it ended;
  // the fast solver and the latch solve those samples. (The other cells are
  // covered by the agreement test above.)
  const std::vector<double> in = test_signal();
  for (const std::size_t cell : {3u, 4u, 5u, 7u}) {
    SCOPED_TRACE(cell_names[cell]);
    const Rendered fast = render(product_limiter_config(threshold_voltage_for(threshold_db), cell_records[cell]), in);
    EXPECT_EQ(fast.counters.rescues, 0u);
    EXPECT_EQ(fast.counters.last_resorts, 0u);
    EXPECT_EQ(fast.counters.resets, 0u);
    // And it limits: no sample far beyond the window.
    double peak = 0.0;
    for (const double y : fast.y) peak = std::max(peak, std::abs(y));
    EXPECT_LT(peak, 3.5 * window());
  }
}

}  // namespace
}  // namespace fusko::devices
