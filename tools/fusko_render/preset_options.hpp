#pragma once
// --preset and --save-preset: preset files applied to the plug-in and written
// from it. The preset library works on a parameter set of its own; this
// fills that set from the plug-in's values and turns what it would set back
// into values by CLAP id, as any host would hand them over.
#include <string>
#include <vector>

#include "clap_host/instance.hpp"
#include "clap_host/param_directory.hpp"
#include "clap_host/result.hpp"
#include "editor/preset.hpp"
#include "fusko_render/param_settings.hpp"

namespace fusko::render {

// What applying the preset file to the plug-in's current values changes:
// parameters it lacks return to their defaults, os, ext and power stay.
clap_host::Result<std::vector<ParamChange>> preset_changes(const clap_host::Instance& instance,
                                                           const clap_host::ParamDirectory& params,
                                                           const std::string& file);

// The name a preset written to file carries: its file name without ".json",
// cleaned as the editor cleans typed names; fails when nothing is left.
clap_host::Result<std::string> preset_name_for_file(const std::string& file);

// The plug-in's current values as a preset record (category "User").
clap_host::Result<editor::Preset> current_preset(const clap_host::Instance& instance,
                                                 const clap_host::ParamDirectory& params, const std::string& name);

// Writes the record to file, replacing it whole or not at all.
clap_host::Result<bool> write_preset(const std::string& file, const editor::Preset& preset);

// Later changes of a parameter replace earlier ones; new ones are appended.
void merge_changes(std::vector<ParamChange>& into, const std::vector<ParamChange>& later);

}  // namespace fusko::render
