#pragma once
// Running audio through a CLAP instance the way a validating host does:
// blocks of varying size (fixed, or drawn per call), in place or not, a
// sidechain or none, parameter events at their sample positions, with the
// allocation guard armed around every process call.
#include <cstdint>
#include <functional>
#include <vector>

#include "clap_fixture.hpp"
#include "signals.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::test::validator {

struct ParamEvent {
  std::uint32_t time;  // absolute sample position
  clap_id id;
  double value;
};

struct HostRun {
  std::uint32_t max_frames = 512;
  bool in_place = false;
  const Planes* sidechain = nullptr;   // stereo aux input when set
  // Frames of the next call (1 … max_frames); fixed max_frames when empty.
  std::function<std::uint32_t()> next_block;
};

struct RunResult {
  Planes out;
  GuardCounts guard;      // allocations, frees and locks on this thread inside process
  int errors = 0;         // calls that did not return CLAP_PROCESS_CONTINUE
  std::size_t calls = 0;
};

// The instance must be active (with at least run.max_frames) and processing.
// Events must be sorted by time.
RunResult run(clap::PluginInstance& inst, const Planes& in, const std::vector<ParamEvent>& events, const HostRun& run);

// Draws block sizes uniformly from 1 … max.
std::function<std::uint32_t()> random_blocks(std::uint32_t max, std::uint32_t seed);

}  // namespace fusko::test::validator
