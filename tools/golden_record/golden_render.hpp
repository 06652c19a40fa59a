#pragma once
// Renders one golden case through a CLAP module, loaded and driven as a host
// does (offline render mode, settings flushed before activation, fixed-size
// process calls), so the result is what the plug-in computes for a user.
#include <string>

#include "clap_host/module.hpp"
#include "clap_host/result.hpp"
#include "golden_cases.hpp"
#include "golden_signals.hpp"

namespace fusko::golden {

// The output for the input's frames (the plug-in's latency is left in).
clap_host::Result<StereoSignal> render_case(const clap_host::ClapModule& module, const GoldenCase& c,
                                            const StereoSignal& in, const StereoSignal* sidechain);

}  // namespace fusko::golden
