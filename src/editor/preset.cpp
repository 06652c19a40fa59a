#include "editor/preset.hpp"

#include <algorithm>

#include "processor/product.hpp"
#include "processor/tagged_value.hpp"

namespace fusko::editor {

bool is_excluded_param(std::string_view id) noexcept {
  return std::find(excluded_param_ids.begin(), excluded_param_ids.end(), id) != excluded_param_ids.end();
}

PresetParams preset_params_of(const processor::ProcessorParams& params) {
  PresetParams out;
  const framework::ParamSet& set = params.set();
  for (std::size_t i = 0; i < set.size(); ++i) {
    const framework::Param& p = set.at(i);
    if (is_excluded_param(p.id())) continue;
    // Through the state's own text form, so that both store a value alike.
    out.emplace(p.id(), nlohmann::json::parse(processor::tagged_value_text(p)));
  }
  return out;
}

Preset preset_from_params(const processor::ProcessorParams& params, std::string name, std::string category) {
  Preset p;
  p.plugin = product::id;
  p.name = std::move(name);
  p.category = std::move(category);
  p.params = preset_params_of(params);
  return p;
}

Preset make_factory_preset() {
  const processor::ProcessorParams fresh;
  Preset p = preset_from_params(fresh, "Init", "Init");
  p.note = "Factory setting.";
  return p;
}

}  // namespace fusko::editor
