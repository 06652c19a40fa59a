// The edit controller face: the parameters with their texts both ways
// through the plug-in's own functions, the host's component handler, the
// component state (already the plug-in's: nothing to copy) and the editor.
#include <cmath>
#include <cstring>

#include "vst3/faces.hpp"
#include "vst3/instance.hpp"
#include "vst3/streams.hpp"
#include "vst3/strings.hpp"

namespace fusko::vst3 {

namespace {

// Longer than any state of the plug-in; a count beyond it marks a damaged stream.
constexpr std::uint64_t max_state_bytes = 16u << 20;

Instance& self(void* p) { return owner_of<Instance>(p); }

v3_result V3_API query_interface(void* p, const v3_tuid iid, void** obj) { return self(p).query_interface(iid, obj); }
uint32_t V3_API ref(void* p) { return self(p).add_ref(); }
uint32_t V3_API unref(void* p) { return self(p).release(); }
v3_result V3_API initialize(void* p, v3_funknown** context) { return self(p).initialize(context); }
v3_result V3_API terminate(void* p) { return self(p).terminate(); }

// The controller reads the very values the component holds; the host hands
// it the component's state only to bring it in step, which it always is.
v3_result V3_API set_component_state(void*, v3_bstream** stream) {
  return skip_state_record(stream, max_state_bytes) ? V3_OK : V3_FALSE;
}
// Nothing of the controller's own to keep.
v3_result V3_API set_state(void*, v3_bstream**) { return V3_OK; }
v3_result V3_API get_state(void*, v3_bstream**) { return V3_OK; }

int32_t V3_API get_parameter_count(void* p) { return static_cast<int32_t>(self(p).params().size()); }

v3_result V3_API get_parameter_info(void* p, int32_t index, v3_param_info* info) {
  const ParamTable& params = self(p).params();
  if (info == nullptr || index < 0 || static_cast<std::size_t>(index) >= params.size()) return V3_INVALID_ARG;
  const ParamEntry& e = params.at(static_cast<std::size_t>(index));
  std::memset(info, 0, sizeof *info);
  info->param_id = e.info.id;
  copy_utf16(info->title, 128, e.info.name);
  copy_utf16(info->short_title, 128, e.info.name);
  // No units label: the plug-in's value texts carry their unit ("6.0 dB",
  // "79 %"), and hosts that print the label after the text would show it twice.
  copy_utf16(info->units, 128, "");
  info->step_count = e.step_count;
  info->default_normalised_value = e.default_normalised;
  info->unit_id = 0;  // the root unit
  info->flags = e.vst3_flags;
  return V3_OK;
}

v3_result V3_API get_parameter_string_for_value(void* p, v3_param_id id, double normalised, v3_str_128 output) {
  if (output == nullptr) return V3_INVALID_ARG;
  std::string text;
  if (!self(p).value_text(id, normalised, text)) return V3_FALSE;
  copy_utf16(output, 128, text);
  return V3_OK;
}

v3_result V3_API get_parameter_value_for_string(void* p, v3_param_id id, int16_t* input, double* output) {
  if (input == nullptr || output == nullptr) return V3_INVALID_ARG;
  try {
    return self(p).text_value(id, utf16_to_utf8(input, 128), *output) ? V3_OK : V3_FALSE;
  } catch (...) {
    return V3_FALSE;
  }
}

double V3_API normalised_parameter_to_plain(void* p, v3_param_id id, double normalised) {
  const ParamTable& params = self(p).params();
  const auto i = params.index_of(id);
  return i ? ParamTable::to_plain(params.at(*i), normalised) : 0.0;
}

double V3_API plain_parameter_to_normalised(void* p, v3_param_id id, double plain) {
  const ParamTable& params = self(p).params();
  const auto i = params.index_of(id);
  return i ? ParamTable::to_normalised(params.at(*i), plain) : 0.0;
}

double V3_API get_parameter_normalised(void* p, v3_param_id id) { return self(p).normalised_value(id); }

v3_result V3_API set_parameter_normalised(void* p, v3_param_id id, double normalised) {
  return self(p).set_normalised_value(id, normalised);
}

v3_result V3_API set_component_handler(void* p, v3_component_handler** handler) {
  self(p).set_component_handler(handler);
  return V3_OK;
}

v3_plugin_view** V3_API create_view(void* p, const char* name) { return self(p).create_view(name); }

}  // namespace

const v3_edit_controller_cpp controller_table = {
    {&query_interface, &ref, &unref},
    {&initialize, &terminate},
    {&set_component_state, &set_state, &get_state, &get_parameter_count, &get_parameter_info,
     &get_parameter_string_for_value, &get_parameter_value_for_string, &normalised_parameter_to_plain,
     &plain_parameter_to_normalised, &get_parameter_normalised, &set_parameter_normalised, &set_component_handler,
     &create_view},
};

double Instance::normalised_value(std::uint32_t id) noexcept {
  const auto i = params_.index_of(id);
  if (!i) return 0.0;
  if (pending_[*i].set.load()) return pending_[*i].normalised.load();
  double plain = 0.0;
  if (params_ext_ == nullptr || !params_ext_->get_value(plugin_, id, &plain)) return 0.0;
  return ParamTable::to_normalised(params_.at(*i), plain);
}

v3_result Instance::set_normalised_value(std::uint32_t id, double normalised) noexcept {
  const auto i = params_.index_of(id);
  if (!i) return V3_INVALID_ARG;
  // Hosts echo every edit the editor reported: the plug-in has that value already.
  double plain = 0.0;
  const ParamEntry& e = params_.at(*i);
  // (A difference far below the plug-in's float precision is no change.)
  if (!pending_[*i].set.load() && params_ext_ != nullptr && params_ext_->get_value(plugin_, id, &plain) &&
      std::fabs(ParamTable::to_plain(e, normalised) - plain) <= 1e-9 * (e.info.max_value - e.info.min_value))
    return V3_OK;
  pending_[*i].normalised.store(normalised);
  pending_[*i].set.store(true);
  flush_requested_.store(true);
  service();
  return V3_OK;
}

bool Instance::value_text(std::uint32_t id, double normalised, std::string& text) noexcept {
  const auto i = params_.index_of(id);
  if (!i || params_ext_ == nullptr) return false;
  char buf[256] = {};
  if (!params_ext_->value_to_text(plugin_, id, ParamTable::to_plain(params_.at(*i), normalised), buf, sizeof buf))
    return false;
  try {
    text = buf;
  } catch (...) {
    return false;
  }
  return true;
}

bool Instance::text_value(std::uint32_t id, const std::string& text, double& normalised) noexcept {
  const auto i = params_.index_of(id);
  double plain = 0.0;
  if (!i || params_ext_ == nullptr || !params_ext_->text_to_value(plugin_, id, text.c_str(), &plain)) return false;
  normalised = ParamTable::to_normalised(params_.at(*i), plain);
  return true;
}

void Instance::set_component_handler(v3_component_handler** handler) noexcept {
  handler_.reset(handler);
  handler2_.adopt(query<v3_component_handler2>(handler, v3_component_handler2_iid));
}

}  // namespace fusko::vst3
