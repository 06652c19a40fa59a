#pragma once
// Pairs measured against each other in one run, their turns interleaved so
// that a shared machine's changing load falls on both alike.
#include <string>
#include <vector>

#include "recording.hpp"

namespace fusko::bench {

struct PairEntry {
  std::string name;
  double cpu_seconds = 0.0;
  double audio_seconds = 0.0;
  double realtime_factor() const noexcept { return audio_seconds / cpu_seconds; }
  std::string note;  // per-entry figures beside the time
};

struct PairResult {
  std::vector<PairEntry> entries;  // empty with error set when it could not run
  std::string error;
};

// The instruction-set level builds of the plug-in (the CLAP modules
// fusko-v1.so … in variant_folder), each rendering rec at 48 kHz defaults
// in 64-frame blocks, one turn of turn_seconds each in rotation.
PairResult level_builds(const std::string& variant_folder, const StereoRecording& rec, double turn_seconds);

// One limiter channel alone on rec (scaled as the chain drives it), with
// the fast path and latch on (as the plug-in runs) and off.
PairResult limiter_fast_path(const StereoRecording& rec, double turn_seconds);

}  // namespace fusko::bench
