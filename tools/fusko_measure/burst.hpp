#pragma once
// A cell's attack and release on a tone burst: the burst keys the limiter
// through the external sidechain, a steady probe tone through the main input
// carries the gain the cell applies, and its envelope gives the gain
// reduction over time.
#include <vector>

#include "clap_host/module.hpp"
#include "clap_host/result.hpp"

namespace fusko::measure {

struct BurstPlan {
  int cell;
  bool light_memory;
  double burst_seconds;
  double over_db;          // burst level above the limiter's switch point
  double release_seconds;  // watched after the burst
};

struct BurstResult {
  BurstPlan plan;
  double lead_seconds;                // before the burst starts
  std::vector<double> reduction_db;   // per frame from the start (0 or below while limiting)
  double depth_db;                    // settled reduction at the end of the burst
  double attack_ms;                   // to 63 % of depth after the burst starts; NaN when never
  double release_ms;                  // to 37 % of depth after the burst ends; NaN when never
};

// The burst's sidechain amplitude that just reaches the switch point at
// INPUT 6 dB (INPUT also scales the sidechain).
double sidechain_switch_amplitude(double threshold_db);

clap_host::Result<BurstResult> measure_burst(const clap_host::ClapModule& module, const BurstPlan& plan);

}  // namespace fusko::measure
