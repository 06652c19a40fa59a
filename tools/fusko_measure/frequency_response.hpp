#pragma once
// Magnitude response through the whole plug-in, stepped sine, 20 Hz to
// 20 kHz at 20 points a decade, normalised at 1 kHz.
#include <string>
#include <vector>

#include "clap_host/module.hpp"
#include "clap_host/result.hpp"

namespace fusko::measure {

struct ResponsePoint {
  double frequency;
  double gain_db;      // output over input
  double relative_db;  // gain_db less the gain at 1 kHz
};

struct Response {
  int capsule;
  int feed;
  std::vector<ResponsePoint> points;
  float deepest_meter_db;  // the limiter's gain reduction over the sweep (should stay ~0)
};

// The measured frequencies: 1000 · 10^(k/20) for k = -34 … 26 (19.95 Hz … 19.95 kHz).
std::vector<double> response_frequencies();

clap_host::Result<Response> measure_response(const clap_host::ClapModule& module, int capsule, int feed);

}  // namespace fusko::measure
