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

struct ModuleEntry {
  std::string name;
  std::string path;  // a CLAP module: one level build, or a whole FUSKO.clap
};

// Each module renders rec at its rate at the defaults (os as given: 0 OFF,
// 1 2x, 2 4x) in 64-frame blocks, one turn of turn_seconds each in rotation,
// from where its last turn stopped.
PairResult interleaved_modules(const std::vector<ModuleEntry>& modules, const StereoRecording& rec,
                               double turn_seconds, int os = 1);

// The instruction-set level builds of the plug-in (fusko-v1.so … in
// variant_folder), as interleaved_modules runs them.
PairResult level_builds(const std::string& variant_folder, const StereoRecording& rec, double turn_seconds);

// One limiter channel alone on rec (scaled as the chain drives it), with
// the fast path and latch on (as the plug-in runs) and off.
PairResult limiter_fast_path(const StereoRecording& rec, double turn_seconds);

}  // namespace fusko::bench
