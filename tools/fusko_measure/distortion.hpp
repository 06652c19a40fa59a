#pragma once
// Harmonic distortion of a 1 kHz tone against input level, through the whole
// plug-in with the limiter out of the way.
#include <vector>

#include "clap_host/module.hpp"
#include "clap_host/result.hpp"

namespace fusko::measure {

struct DistortionPoint {
  double input_dbfs;   // peak of the input sine
  double output_dbfs;  // peak of the output's fundamental
  double thd_percent;  // harmonics 2 to 10 over the fundamental
  double h2_db;        // 2nd harmonic over the fundamental (dBc)
  double h3_db;
  float meter_db;      // the limiter's deepest gain reduction while the step is read
};

struct Distortion {
  int capsule;
  int feed;
  std::vector<DistortionPoint> points;
};

inline constexpr double distortion_frequency = 1000.0;
inline constexpr int highest_harmonic = 10;

// Input levels -48 … +6 dBFS in 3 dB steps, rising.
std::vector<double> distortion_levels();

clap_host::Result<Distortion> measure_distortion(const clap_host::ClapModule& module, int capsule, int feed);

}  // namespace fusko::measure
