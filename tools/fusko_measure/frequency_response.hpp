#pragma once
// Magnitude response through the whole plug-in, stepped sine, 20 Hz to
// 20 kHz at 40 points a decade (fine enough for the capsules' narrowest
// resonances), normalised at 1 kHz.
#include <string>
#include <vector>

#include "clap_host/module.hpp"
#include "clap_host/result.hpp"

namespace fusko::measure {

struct ResponsePoint {
  double frequency;
  double gain_db;      // output over input
  double relative_db;  // gain_db less the gain at 1 kHz
  float meter_db;      // the limiter's deepest gain reduction while the step is read (should stay ~0)
};

struct Response {
  int capsule;
  int feed;
  std::vector<ResponsePoint> points;
};

// The measured frequencies: 1000 · 10^(k/40) for k = -68 … 52 (19.95 Hz … 19.95 kHz).
std::vector<double> response_frequencies();

clap_host::Result<Response> measure_response(const clap_host::ClapModule& module, int capsule, int feed);

}  // namespace fusko::measure
