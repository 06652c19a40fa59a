#pragma once
// The render loop: input (and sidechain) file → plug-in → output file, block
// by block, with optional latency compensation.
#include <cstdint>
#include <string>

#include "clap_host/instance.hpp"
#include "fusko_render/audio_file.hpp"
#include "fusko_render/report.hpp"

namespace fusko::render {

struct RenderSettings {
  std::uint32_t block = 512;
  // Output frames dropped at the start and silent frames fed after the input
  // (both the latency when compensating, else 0).
  std::uint32_t compensation = 0;
  bool progress = false;
};

enum class RenderOutcome { done, interrupted, failed };

struct RenderResult {
  RenderOutcome outcome = RenderOutcome::failed;
  std::string error;  // when failed
  RenderFigures figures;
};

// The instance must be active with at least settings.block frames and
// processing started. sidechain may be null.
RenderResult render(clap_host::Instance& instance, AudioReader& in, AudioReader* sidechain, AudioWriter& out,
                    const RenderSettings& settings);

}  // namespace fusko::render
