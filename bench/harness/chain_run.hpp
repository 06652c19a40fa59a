#pragma once
// One timed render of a recording through the plug-in's processing object
// in this process, 64 frames per block as a host at a small buffer would, with
// the engines' own counters read before and after.
#include <cstdint>
#include <optional>

#include "recording.hpp"

namespace fusko::bench {

inline constexpr std::uint32_t harness_block = 64;

struct ChainSettings {
  int os = 1;                      // 0 OFF, 1 2x, 2 4x
  std::optional<int> capsule;      // the default when absent
  std::optional<int> cell;
  bool sweep_threshold = false;    // THRESHOLD as a triangle -36 … -6 … -36 dB, 10 s a period
  // Renders of the same input. The work of a block repeats exactly, the
  // machine's interruptions (another process's page reclaim charged to this
  // thread) do not: a block counts with its fastest time.
  int repeats = 2;
};

struct ChainFigures {
  double audio_seconds = 0.0;
  double cpu_seconds = 0.0;        // this thread's processor time for all blocks, fastest render
  double realtime_factor = 0.0;    // audio_seconds / cpu_seconds
  double worst_block = 0.0;        // largest (fastest of the repeats) block time over the block's duration
  double worst_block_at = 0.0;     // s into the recording
  double internal_rate = 0.0;      // the preamps' stage rate, Hz
  double stage_iterations = 0.0;   // Newton iterations per stage step, left and right preamps
  double limiter_iterations = 0.0; // per sample, both limiter channels
  double fast_share = 0.0;         // steps finished by the fast path
  double latch_share = 0.0;        // steps finished by the latch path
};

ChainFigures run_chain(const StereoRecording& rec, const ChainSettings& s);

}  // namespace fusko::bench
