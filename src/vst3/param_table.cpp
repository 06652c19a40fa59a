#include "vst3/param_table.hpp"

#include <travesty/edit_controller.h>

#include <algorithm>
#include <cmath>

#include "framework/clap/clap_param_enum.h"

namespace fusko::vst3 {

namespace {

std::int32_t vst3_flags_of(const clap_param_info_t& info) {
  std::int32_t f = 0;
  if ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0) f |= V3_PARAM_CAN_AUTOMATE;
  if ((info.flags & CLAP_PARAM_IS_READONLY) != 0) f |= V3_PARAM_READ_ONLY;
  if ((info.flags & CLAP_PARAM_IS_PERIODIC) != 0) f |= V3_PARAM_WRAP_AROUND;
  if ((info.flags & CLAP_PARAM_IS_HIDDEN) != 0) f |= V3_PARAM_IS_HIDDEN;
  if ((info.flags & CLAP_PARAM_IS_BYPASS) != 0) f |= V3_PARAM_IS_BYPASS;
  // Stepped too, or the host would have no steps to list.
  if ((info.flags & CLAP_PARAM_IS_ENUM) != 0 && (info.flags & CLAP_PARAM_IS_STEPPED) != 0) f |= V3_PARAM_IS_LIST;
  return f;
}

}  // namespace

void ParamTable::read(const clap_plugin_t* plugin, const clap_plugin_params_t* params) {
  entries_.clear();
  if (params == nullptr || params->count == nullptr || params->get_info == nullptr) return;
  const std::uint32_t n = params->count(plugin);
  entries_.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    ParamEntry e{};
    if (!params->get_info(plugin, i, &e.info)) continue;
    // VST3 reserves the negative half of the id range for hosts.
    if ((e.info.id & 0x80000000u) != 0) continue;
    const double span = e.info.max_value - e.info.min_value;
    e.step_count = (e.info.flags & CLAP_PARAM_IS_STEPPED) != 0 && span > 0
                       ? static_cast<std::int32_t>(std::lround(span))
                       : 0;
    e.default_normalised = to_normalised(e, e.info.default_value);
    e.vst3_flags = vst3_flags_of(e.info);
    entries_.push_back(e);
  }
}

std::optional<std::size_t> ParamTable::index_of(std::uint32_t id) const noexcept {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].info.id == id) return i;
  return std::nullopt;
}

double ParamTable::to_normalised(const ParamEntry& p, double plain) noexcept {
  const double lo = p.info.min_value;
  const double span = p.info.max_value - lo;
  if (!(span > 0) || !std::isfinite(plain)) return 0.0;
  if (p.step_count > 0) {
    const double step = std::clamp(std::round(plain - lo), 0.0, static_cast<double>(p.step_count));
    return step / p.step_count;
  }
  return std::clamp((plain - lo) / span, 0.0, 1.0);
}

double ParamTable::to_plain(const ParamEntry& p, double normalised) noexcept {
  const double lo = p.info.min_value;
  const double span = p.info.max_value - lo;
  const double n = std::isfinite(normalised) ? std::clamp(normalised, 0.0, 1.0) : 0.0;
  if (p.step_count > 0) {
    // VST3's discrete rule: equal shares of [0, 1] per step, 1 itself the last.
    const double step = std::min(static_cast<double>(p.step_count), std::floor(n * (p.step_count + 1)));
    return lo + step;
  }
  return lo + n * span;
}

}  // namespace fusko::vst3
