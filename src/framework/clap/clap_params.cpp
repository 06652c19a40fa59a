// The CLAP params extension: parameter info, values, text both ways, flush.
#include <cstdio>
#include <cstring>

#include "framework/clap/clap_param_enum.h"
#include "framework/clap/clap_plugin.hpp"

namespace fusko::framework::clap {

namespace {

Param* param_of(const clap_plugin_t* p, clap_id id) { return ClapPlugin::from(p)->plugin().params().find_numeric(id); }

void copy_text(char* dst, std::size_t size, const std::string& src) {
  if (size == 0) return;
  std::snprintf(dst, size, "%s", src.c_str());
}

}  // namespace

const clap_plugin_params_t ClapPlugin::params_ext = {
    [](const clap_plugin_t* p) -> std::uint32_t {
      return static_cast<std::uint32_t>(from(p)->plugin().params().size());
    },
    [](const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* info) -> bool {
      const ParamSet& set = from(p)->plugin().params();
      if (info == nullptr || index >= set.size()) return false;
      const Param& param = set.at(index);
      std::memset(info, 0, sizeof *info);
      info->id = param.numeric_id();
      info->flags = CLAP_PARAM_IS_AUTOMATABLE;
      if (param.kind() != ParamKind::float_linear) info->flags |= CLAP_PARAM_IS_STEPPED;
      // An integer with a display of its own names its values (OFF, 2x, 4x), as a choice does.
      const bool named = param.kind() == ParamKind::integer && param.definition().display != nullptr;
      if (param.kind() == ParamKind::choice || named) info->flags |= CLAP_PARAM_IS_ENUM;
      info->cookie = nullptr;
      copy_text(info->name, sizeof info->name, param.definition().name);
      info->module[0] = '\0';
      info->min_value = param.definition().min;
      info->max_value = param.definition().max;
      info->default_value = static_cast<double>(static_cast<float>(param.definition().default_value));
      return true;
    },
    [](const clap_plugin_t* p, clap_id id, double* value) -> bool {
      const Param* param = param_of(p, id);
      if (param == nullptr || value == nullptr) return false;
      *value = param->value();
      return true;
    },
    [](const clap_plugin_t* p, clap_id id, double value, char* display, std::uint32_t size) -> bool {
      const Param* param = param_of(p, id);
      if (param == nullptr || display == nullptr || size == 0) return false;
      try {
        copy_text(display, size, param->to_text(value));
      } catch (...) {
        return false;
      }
      return true;
    },
    [](const clap_plugin_t* p, clap_id id, const char* text, double* value) -> bool {
      const Param* param = param_of(p, id);
      if (param == nullptr || text == nullptr || value == nullptr) return false;
      try {
        const auto v = param->from_text(text);
        if (!v) return false;
        *value = *v;
      } catch (...) {
        return false;
      }
      return true;
    },
    [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
      ClapPlugin* self = from(p);
      self->apply_events(in);
      self->flush_gestures(out);
    },
};

}  // namespace fusko::framework::clap
