#pragma once
// Everything one run of fusko-measure measured, and the names to show it by.
#include <string>
#include <vector>

#include "fusko_measure/burst.hpp"
#include "fusko_measure/distortion.hpp"
#include "fusko_measure/frequency_response.hpp"
#include "fusko_measure/limiter_transfer.hpp"

namespace fusko::measure {

// Display names, by index, as the plug-in shows them.
struct Names {
  std::vector<std::string> capsules, supplies, cells;
};

struct Measured {
  std::vector<Response> capsule_responses;
  std::vector<Response> supply_responses;
  std::vector<Distortion> distortion;
  std::vector<Distortion> supply_distortion;
  std::vector<Transfer> transfer;
  std::vector<BurstResult> bursts;
  std::vector<BurstResult> memory;  // long without memory, long with memory, a fresh cell
};

inline constexpr double burst_seconds = 1.0;
inline constexpr double burst_over_db = 12.0;
inline constexpr double release_seconds = 6.0;
inline constexpr double memory_over_db = 20.0;

}  // namespace fusko::measure
