#pragma once
// The stated conditions of every measurement: which parameters are set, to
// what, and the test levels. docs/measurements.md quotes them.
#include <cstdio>
#include <string>

#include "fusko_measure/session.hpp"

namespace fusko::measure::setup {

// Frequency response and distortion: MIX 100 %, the limiter kept out of the
// way by the highest THRESHOLD and MIC GAIN at 0 dB (MIC GAIN acts after the
// preamp, so the preamp sees the same drive), light memory off.
inline Settings preamp(int capsule, int feed) {
  return {"caps=" + std::to_string(capsule), "feed=" + std::to_string(feed), "mix=100", "thresh=-6", "micgain=0",
          "lmem=off"};
}
// The stepped sine of the frequency responses, dBFS peak.
inline constexpr double response_level_dbfs = -30.0;

// Limiter curves: the default capsule and supply, MIX 100 %, light memory
// off so that no measurement inherits the history of the one before. INPUT
// at its lowest keeps the carbon preamp in its linear range over the whole
// sweep and MIC GAIN at its highest (it acts after the preamp) brings the
// level at the limiter back up, so the curve shows the limiter alone.
inline Settings limiter(int cell, double threshold_db) {
  char thresh[32];
  std::snprintf(thresh, sizeof thresh, "thresh=%.1f", threshold_db);
  return {"cell=" + std::to_string(cell), thresh, "mix=100", "lmem=off", "input=-24", "micgain=40"};
}

// Attack and release: the burst drives the limiter through the external
// sidechain while a steady probe tone plays through the main input, so the
// gain the cell applies is read without the preamp's own dynamics in it.
inline Settings burst(int cell, bool light_memory) {
  return {"cell=" + std::to_string(cell), "ext=on", "mix=100", "micgain=0", "input=6",
          std::string("lmem=") + (light_memory ? "on" : "off")};
}
inline constexpr double burst_threshold_db = -21.2;  // the default THRESHOLD
inline constexpr double probe_frequency = 4000.0;    // 12 frames a period at 48 kHz
inline constexpr double probe_level_dbfs = -30.0;
inline constexpr double burst_frequency = 1000.0;

}  // namespace fusko::measure::setup
