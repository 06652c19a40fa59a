#pragma once
// The limiter's static transfer curve: output level of a held 1 kHz tone
// against its input level, through the whole plug-in, one cell and THRESHOLD.
#include <vector>

#include "clap_host/module.hpp"
#include "clap_host/result.hpp"

namespace fusko::measure {

struct TransferPoint {
  double input_dbfs;   // peak of the input sine
  double output_dbfs;  // peak of the output's fundamental
  float meter_db;      // the plug-in's gain-reduction meter at the end of the step
};

struct Transfer {
  int cell;
  double threshold_db;
  std::vector<TransferPoint> points;
};

inline constexpr double transfer_thresholds_db[] = {-30.0, -21.2, -12.0};

// Input levels -60 … 0 dBFS in 2 dB steps, rising: at the limiter curves' INPUT
// of -24 dB the carbon preamp's gain moves by less than 0.1 dB up to 0 dBFS.
std::vector<double> transfer_levels();

// The output level at which the limiter's detectors switch on, from the
// circuit's design: its output peak 0.9976 · 10^(THRESHOLD/20), less the 5 dB
// of output gain staging that follows it at OUTPUT 0 dB.
double switch_point_output_dbfs(double threshold_db);

clap_host::Result<Transfer> measure_transfer(const clap_host::ClapModule& module, int cell, double threshold_db);

}  // namespace fusko::measure
