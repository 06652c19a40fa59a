#pragma once
// --set and --list: typed settings turned into parameter values through the
// plug-in's own parsers, and the parameter listing.
#include <clap/id.h>

#include <cstdio>
#include <vector>

#include "clap_host/param_directory.hpp"
#include "clap_host/result.hpp"
#include "fusko_render/options.hpp"

namespace fusko::render {

struct ParamChange {
  clap_id id;
  double value;
};

// The first unknown id, unreadable or out-of-range value ends it with a
// one-line reason.
clap_host::Result<std::vector<ParamChange>> resolve_settings(const clap_host::ParamDirectory& params,
                                                             const std::vector<Setting>& settings);

void print_param_list(const clap_host::ParamDirectory& params, std::FILE* out);

}  // namespace fusko::render
