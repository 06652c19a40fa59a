#pragma once
// LimiterConfig: everything an opto limiter channel is built from: the
// iteration limits and path switches of its engine, the circuit's supply,
// window and sense values, the trimmer positions and the photocell record.
// The processor builds one record and both channels from it.
#include <cmath>
#include <cstdint>
#include <optional>

#include "devices/photocell_records.hpp"
#include "limiter_engine/engine_config.hpp"

namespace fusko::devices {

struct LimiterConfig {
  std::optional<std::uint32_t> newton_cap;           // not set: 60 per call, and halving allowed
  std::optional<std::uint32_t> sample_budget = 400;  // Newton iterations per sample
  double threshold_voltage = 30.0;                   // V, the window reference Vth
  double sense_gain = 20.0;                          // sense source: node 22 follows 20 × V18
  double rail_voltage = 15.0;                        // V, driver supply; half of it is the latch side test
  double first_tolerance = 1e-4;
  double p1_position = 0.5;                          // window trimmers, 0 … 1
  double p2_position = 0.5;
  CellRecord cell = cell_records[0];
  std::uint32_t fast_hold = 64;  // samples tried fast-first after a fast rescue
  bool use_blocks = false;
  bool sparse = true;
  bool predictor = true;
  bool fixed_dividers = true;    // the four divider nodes are known voltages
  bool fast_path = true;
  bool fast_path_first = true;
  bool chord_check = true;
  bool linear_cache = true;      // resistors' Jacobian entries and residual terms from a cache
  bool block_schedules = true;
  bool fast_refine = true;       // secant refinement inside the fast solver
  bool latch_check = true;
};

// The window reference for a THRESHOLD setting in dB: the window edges then
// sit 0.02 dB below THRESHOLD at the plug-in's scaling of 2.87 V per unit.
inline double threshold_voltage_for(double threshold_db) noexcept {
  return 30.0 * std::pow(10.0, (threshold_db + 6.0) / 20.0);
}

// What the engine takes of a configuration.
inline limiter::EngineConfig engine_config_of(const LimiterConfig& c) noexcept {
  limiter::EngineConfig e;
  e.newton_cap = c.newton_cap;
  e.sample_budget = c.sample_budget;
  e.first_tolerance = c.first_tolerance;
  e.fast_hold = c.fast_hold;
  e.use_blocks = c.use_blocks;
  e.sparse = c.sparse;
  e.block_schedules = c.block_schedules;
  e.predictor = c.predictor;
  e.fast_path = c.fast_path;
  e.fast_path_first = c.fast_path_first;
  e.chord_check = c.chord_check;
  e.latch_check = c.latch_check;
  return e;
}

// The record the plug-in builds its two channels from: the defaults above,
// for this threshold and cell.
inline LimiterConfig product_limiter_config(double threshold_voltage, const CellRecord& cell) noexcept {
  LimiterConfig c;
  c.threshold_voltage = threshold_voltage;
  c.cell = cell;
  return c;
}

}  // namespace fusko::devices
