#include "editor/preset_apply.hpp"

#include <cmath>
#include <optional>

#include "processor/tagged_value.hpp"
#include "util/require.hpp"

namespace fusko::editor {

namespace {

using framework::Param;
using framework::ParamKind;

constexpr double unchanged_below = 1e-7;  // normalised

// A string names a choice only of a choice parameter; any other string
// leaves the parameter where it is.
bool names_no_choice(const Param& p, const nlohmann::json& tagged) {
  const auto it = tagged.find("string");
  if (it == tagged.end() || !it->is_string()) return false;
  return p.kind() != ParamKind::choice || !p.choice_index(it->get<std::string>());
}

}  // namespace

void apply_preset(const Preset& preset, const processor::ProcessorParams& current, ParamSettingContext& context) {
  const Preset init = make_factory_preset();
  const framework::ParamSet& set = current.set();
  for (std::size_t i = 0; i < set.size(); ++i) {
    const Param& p = set.at(i);
    if (is_excluded_param(p.id())) continue;
    const auto init_value = init.params.find(p.id());
    FUSKO_REQUIRE(init_value != init.params.end(), "the factory preset holds every parameter but the excluded ones");
    std::optional<double> plain = processor::tagged_to_plain(p, init_value->second);
    if (const auto own = preset.params.find(p.id()); own != preset.params.end()) {
      if (names_no_choice(p, own->second)) continue;
      if (const auto v = processor::tagged_to_plain(p, own->second)) plain = v;
    }
    FUSKO_REQUIRE(plain.has_value(), "a default value fits its own parameter");
    const framework::ParamSpec& s = p.definition();
    const double normalised = (*plain - s.min) / (s.max - s.min);
    if (std::abs(normalised - p.normalised()) <= unchanged_below) continue;
    context.begin_gesture(p);
    context.set_normalised(p, normalised);
    context.end_gesture(p);
  }
}

}  // namespace fusko::editor
