#pragma once
// A long render at the plug-in's hardest settings, through its CLAP face in
// this process: every capsule with every supply, MIC GAIN and INPUT at their
// maximum, THRESHOLD at its minimum, every cell in turn, 4x oversampling, the
// settings thrown to the next combination without warning every few seconds.
// It reports what a user would hear go wrong (non-finite or runaway output),
// the time each process call took, and the limiter's fallback counters.
#include <cstdint>
#include <string>

#include "limiter_engine/engine_config.hpp"

namespace fusko::soak {

struct SoakOptions {
  double seconds = 600.0;      // audio time
  double sample_rate = 48000.0;
  std::uint32_t block = 64;    // frames per process call
  bool realtime = true;        // rebuilds on the background worker, as in a live host
};

struct SoakReport {
  std::uint64_t frames = 0;
  double sample_rate = 0.0;
  std::uint32_t block = 0;
  std::uint64_t blocks = 0;
  int scenes = 0;              // setting combinations played
  double scene_seconds = 0.0;
  std::uint64_t non_finite = 0;
  std::uint64_t subnormal = 0;
  float peak = 0.0f;           // largest output magnitude
  int process_errors = 0;
  // Wall time of one process call.
  double worst_block_us = 0.0;
  std::uint64_t worst_block_index = 0;
  std::uint64_t worst_blocks[5] = {};  // the five slowest calls, slowest first
  double worst_blocks_us[5] = {};
  std::uint32_t worst_blocks_iterations[5] = {};  // limiter Newton iterations in that call, both channels
  std::uint32_t worst_blocks_rescues[5] = {};     // limiter rescues in that call, both channels
  double mean_block_iterations = 0.0;
  std::uint64_t scene_change_blocks_in_worst = 0;  // of those five, calls within 0.1 s after a scene change
  double p999_block_us = 0.0;  // 99.9th percentile
  double mean_block_us = 0.0;
  double bound_us = 0.0;       // half of one block's duration
  std::uint64_t blocks_over_bound = 0;
  double wall_seconds = 0.0;
  limiter::EngineCounters limiter[2];  // left, right
  std::uint64_t limiter_failed_calls[2] = {0, 0};
};

// False when the plug-in refused to start (rate out of range, say).
bool run_soak(const SoakOptions& options, SoakReport& report);

// The report as the lines fusko-soak prints.
std::string describe(const SoakReport& report);

}  // namespace fusko::soak
