#pragma once
// The plug-in's parameters as VST3 describes them: read once from the CLAP
// params extension, with the step count, the normalised default and the VST3
// flags, and the conversions between plain and normalised values
// (continuous: linear over the range; stepped: VST3's discrete rule).
#include <clap/ext/params.h>
#include <clap/plugin.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace fusko::vst3 {

struct ParamEntry {
  clap_param_info_t info;
  std::int32_t step_count;  // 0: continuous
  double default_normalised;
  std::int32_t vst3_flags;
};

class ParamTable {
public:
  void read(const clap_plugin_t* plugin, const clap_plugin_params_t* params);

  std::size_t size() const noexcept { return entries_.size(); }
  const ParamEntry& at(std::size_t index) const noexcept { return entries_[index]; }
  // Index of a host id; parameter ids are few, so a scan does.
  std::optional<std::size_t> index_of(std::uint32_t id) const noexcept;

  static double to_normalised(const ParamEntry& p, double plain) noexcept;
  static double to_plain(const ParamEntry& p, double normalised) noexcept;

private:
  std::vector<ParamEntry> entries_;
};

}  // namespace fusko::vst3
