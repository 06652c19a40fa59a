// The limiter's compiled riedke schedules: every product channel runs them
// (the analysis at construction gives the same schedules whatever the rate,
// cell and threshold), a channel without fixed dividers keeps the general
// solver, and they compute the general solver's very bits, failures included,
// in the factorisation and in the chord check's solve with its factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "devices/limiter_config.hpp"
#include "devices/opto_limiter.hpp"
#include "devices/photocell_records.hpp"
#include "limiter_engine/riedke.hpp"
#include "processor/devices_in_use.hpp"
#include "processor/opto_schedules.hpp"

namespace fusko::processor {
namespace {

using devices::cell_records;
using devices::LimiterConfig;
using devices::OptoLimiter;
using devices::threshold_voltage_for;

// A product channel as the chain makes it.
OptoLimiter product_channel(double rate, double threshold_db, std::size_t cell) {
  OptoLimiter l(rate, threshold_voltage_for(threshold_db), cell_records[cell]);
  ProductDevices::prepare(l);
  return l;
}

TEST(OptoSchedules, EveryProductChannelRunsTheCompiledSchedules) {
  for (const double rate : {44100.0, 48000.0, 192000.0}) {
    for (std::size_t cell = 0; cell < cell_records.size(); ++cell) {
      for (const double thr_db : {-36.0, -6.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, cell " << cell << ", " << thr_db << " dB");
        const OptoLimiter l = product_channel(rate, thr_db, cell);
        ASSERT_TRUE(l.whole_lu.has_value());
        EXPECT_NE(l.whole_factor, &riedke::factor_solve);
        EXPECT_NE(l.whole_solve, &riedke::solve);
        ASSERT_EQ(l.blocks.size(), 5u);
        for (std::size_t b = 0; b < l.blocks.size(); ++b) {
          EXPECT_NE(l.blocks[b].factor, &riedke::factor_solve) << "block " << b;
        }
      }
      if (rate != 48000.0) break;  // the other rates: one cell
    }
  }
}

TEST(OptoSchedules, FreeDividersKeepTheGeneralSolver) {
  LimiterConfig config = devices::product_limiter_config(threshold_voltage_for(-21.2), cell_records[0]);
  config.fixed_dividers = false;
  OptoLimiter l(48000.0, config);
  ProductDevices::prepare(l);
  EXPECT_EQ(l.whole_factor, &riedke::factor_solve);
  EXPECT_EQ(l.whole_solve, &riedke::solve);
  for (const limiter::Block& b : l.blocks) EXPECT_EQ(b.factor, &riedke::factor_solve);
}

struct Solved {
  bool ok;
  std::vector<double> rhs;
  std::vector<double> values;
  std::vector<double> second;  // another right-hand side solved with the factors, when ok
};

Solved solve_with(riedke::FactorSolve factor, riedke::Solve solve, riedke::SparseLu lu, const std::vector<double>& jac,
                  std::vector<double> rhs, std::vector<double> second) {
  std::vector<double> scratch(rhs.size());
  const bool ok = factor(lu, jac, rhs, scratch);
  if (ok) solve(lu, second, scratch);
  return {ok, rhs, std::vector<double>(lu.values().begin(), lu.values().end()), second};
}

TEST(OptoSchedules, TheCompiledSchedulesComputeTheGeneralSolversBits) {
  const OptoLimiter l = product_channel(48000.0, -21.2, 0);
  const std::size_t n = l.unknowns;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  struct Schedule {
    const riedke::SparseLu* lu;
    riedke::FactorSolve factor;
    riedke::Solve solve;
  };
  std::vector<Schedule> schedules{{&*l.whole_lu, l.whole_factor, l.whole_solve}};
  for (const limiter::Block& b : l.blocks) {
    schedules.push_back({&b.lu, b.factor, riedke::choose_kernels(b.lu, opto_schedules::kernels).solve});
  }
  for (std::size_t s = 0; s < schedules.size(); ++s) {
    const auto [lu, factor, solve] = schedules[s];
    ASSERT_NE(solve, &riedke::solve) << "schedule " << s;
    const std::size_t m = lu->size();
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(testing::Message() << "schedule " << s << ", trial " << trial);
      // Entries of mixed scale, the diagonal large enough for the fixed pivot order.
      std::vector<double> jac(n * n);
      for (double& v : jac) v = entry(random) * std::pow(10.0, 3.0 * entry(random));
      for (std::size_t i = 0; i < n; ++i) jac[i * n + i] = 10.0 * std::pow(10.0, 3.0 * entry(random));
      std::vector<double> rhs(m);
      for (double& v : rhs) v = entry(random);
      std::vector<double> second(m);
      for (double& v : second) v = entry(random) * std::pow(10.0, 3.0 * entry(random));
      if (trial == 19) {
        // A zero pivot: both fail and leave the right-hand side as it was.
        for (const riedke::ScatterEntry& e : lu->scatter()) {
          if (e.destination == 0) jac[e.source] = 0.0;
        }
      }
      const Solved general = solve_with(&riedke::factor_solve, &riedke::solve, *lu, jac, rhs, second);
      const Solved compiled = solve_with(factor, solve, *lu, jac, rhs, second);
      ASSERT_EQ(compiled.ok, general.ok);
      EXPECT_EQ(general.ok, trial != 19);
      for (std::size_t i = 0; i < m; ++i) EXPECT_EQ(compiled.rhs[i], general.rhs[i]) << "entry " << i;
      if (general.ok) {
        for (std::size_t k = 0; k < general.values.size(); ++k) {
          EXPECT_EQ(compiled.values[k], general.values[k]) << "value " << k;
        }
        for (std::size_t i = 0; i < m; ++i) EXPECT_EQ(compiled.second[i], general.second[i]) << "second, entry " << i;
        EXPECT_NE(general.second, second) << "the solve left the right-hand side as it was";
      } else {
        EXPECT_EQ(compiled.rhs, rhs);
      }
    }
  }
}

// The marks the build wrote: every call after the first that keeps the marked
// entries takes what derives from them from the memo, and must still give the
// general solver's bits while the other entries move, and again after one of
// the marked entries has moved (a miss) and come back.
TEST(OptoSchedules, TheMemoOfTheMarkedEntriesKeepsTheGeneralSolversBits) {
  const OptoLimiter l = product_channel(48000.0, -21.2, 0);
  const std::size_t n = l.unknowns;
  const std::array<std::span<const bool>, 6> marks{opto_schedules::whole.stable,  opto_schedules::audio.stable,
                                                   opto_schedules::sense.stable,  opto_schedules::driver.stable,
                                                   opto_schedules::reduced.stable, opto_schedules::latch.stable};
  std::vector<std::pair<riedke::SparseLu, riedke::FactorSolve>> schedules{{*l.whole_lu, l.whole_factor}};
  for (const limiter::Block& b : l.blocks) schedules.emplace_back(b.lu, b.factor);
  ASSERT_EQ(schedules.size(), marks.size());
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  bool any_marked = false;  // else no schedule would take the memo's miss path
  for (std::size_t s = 0; s < schedules.size(); ++s) {
    auto& [compiled_lu, factor] = schedules[s];
    riedke::SparseLu general_lu = compiled_lu;
    const std::span<const riedke::ScatterEntry> scatter = compiled_lu.scatter();
    ASSERT_EQ(marks[s].size(), scatter.size()) << "schedule " << s;
    std::vector<double> jac(n * n);
    for (double& v : jac) v = entry(random);
    for (std::size_t i = 0; i < n; ++i) jac[i * n + i] = 10.0 + entry(random);
    const std::size_t m = compiled_lu.size();
    std::vector<double> scratch(m);
    double moved_value = 0.0;
    for (int call = 0; call < 12; ++call) {
      SCOPED_TRACE(testing::Message() << "schedule " << s << ", call " << call);
      // The unmarked entries move on every call; one marked entry on call 6
      // only, back on call 7.
      for (std::size_t e = 0; e < scatter.size(); ++e) {
        if (!marks[s][e]) jac[scatter[e].source] = (scatter[e].destination % (m + 1) == 0 ? 10.0 : 0.0) + entry(random);
      }
      const auto first_marked = std::find(marks[s].begin(), marks[s].end(), true);
      const std::size_t moved =
          first_marked == marks[s].end() ? n * n : scatter[first_marked - marks[s].begin()].source;
      // Restored by assignment: a scaling back would not give the same bits.
      if (moved < n * n && call == 6) {
        moved_value = jac[moved];
        jac[moved] *= 1.25;
      }
      if (moved < n * n && call == 7) jac[moved] = moved_value;
      if (moved < n * n) any_marked = true;
      std::vector<double> rhs(m);
      for (double& v : rhs) v = entry(random);
      std::vector<double> general = rhs, compiled = rhs;
      ASSERT_TRUE(riedke::factor_solve(general_lu, jac, general, scratch));
      ASSERT_TRUE(factor(compiled_lu, jac, compiled, scratch));
      for (std::size_t i = 0; i < m; ++i) EXPECT_EQ(compiled[i], general[i]) << "entry " << i;
      for (std::size_t k = 0; k < general_lu.values().size(); ++k) {
        EXPECT_EQ(compiled_lu.values()[k], general_lu.values()[k]) << "value " << k;
      }
    }
  }
  EXPECT_TRUE(any_marked) << "no schedule has a marked entry";
}

}  // namespace
}  // namespace fusko::processor
