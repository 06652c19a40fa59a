#pragma once
// A preset: a named set of parameter values, as preset files hold it. Built
// from the current parameters (Save), from a fresh parameter set (the
// factory preset "Init") or read from a file.
#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "processor/params.hpp"

namespace fusko::editor {

inline constexpr std::string_view preset_format_tag = "zelk-preset";
inline constexpr std::uint32_t preset_format_version = 1;  // written; 0 and 1 are read

// Settings of the session rather than of the sound: never stored in a preset
// and never changed by applying one.
inline constexpr std::array<std::string_view, 3> excluded_param_ids{"ext", "os", "power"};
bool is_excluded_param(std::string_view id) noexcept;

// Parameter id → tagged value ({"f32": x}, {"i32": n}, {"bool": b} or
// {"string": id}, the saved state's encoding). std::string orders the ids
// byte by byte, which is the order files list them in.
using PresetParams = std::map<std::string, nlohmann::json>;

// Fields in the order files write them.
struct Preset {
  std::string format{preset_format_tag};
  std::uint32_t format_version = preset_format_version;
  std::string plugin;  // the plug-in's CLAP id
  std::string name;
  std::string category;
  std::string note;  // tooltip text
  PresetParams params;
};

// The current value of every parameter but the excluded ones.
PresetParams preset_params_of(const processor::ProcessorParams& params);

// A record of the current parameters under an (already cleaned) name and
// category, as Save writes it: empty note, this plug-in's id.
Preset preset_from_params(const processor::ProcessorParams& params, std::string name, std::string category);

// "Init", category "Init": the defaults of a freshly made parameter set.
Preset make_factory_preset();

}  // namespace fusko::editor
