// The component face (IPluginBase and IComponent): buses, activation and
// the state in the plug-in's own byte format.
#include <cstring>

#include "vst3/faces.hpp"
#include "vst3/instance.hpp"
#include "vst3/strings.hpp"

namespace fusko::vst3 {

namespace {

Instance& self(void* p) { return owner_of<Instance>(p); }

v3_result V3_API query_interface(void* p, const v3_tuid iid, void** obj) { return self(p).query_interface(iid, obj); }
uint32_t V3_API ref(void* p) { return self(p).add_ref(); }
uint32_t V3_API unref(void* p) { return self(p).release(); }
v3_result V3_API initialize(void* p, v3_funknown** context) { return self(p).initialize(context); }
v3_result V3_API terminate(void* p) { return self(p).terminate(); }

// One object is processor and controller: hosts query the controller from it.
v3_result V3_API get_controller_class_id(void*, v3_tuid class_id) {
  if (class_id != nullptr) std::memset(class_id, 0, sizeof(v3_tuid));
  return V3_FALSE;
}

v3_result V3_API set_io_mode(void*, int32_t) { return V3_NOT_IMPLEMENTED; }

int32_t V3_API get_bus_count(void* p, int32_t media_type, int32_t direction) {
  if (media_type != V3_AUDIO) return 0;
  return static_cast<int32_t>(self(p).buses(direction == V3_INPUT).size());
}

v3_result V3_API get_bus_info(void* p, int32_t media_type, int32_t direction, int32_t index, v3_bus_info* info) {
  if (info == nullptr || media_type != V3_AUDIO) return V3_INVALID_ARG;
  const auto& buses = self(p).buses(direction == V3_INPUT);
  if (index < 0 || static_cast<std::size_t>(index) >= buses.size()) return V3_INVALID_ARG;
  const BusInfo& bus = buses[static_cast<std::size_t>(index)];
  std::memset(info, 0, sizeof *info);
  info->media_type = V3_AUDIO;
  info->direction = direction;
  info->channel_count = static_cast<int32_t>(bus.channels);
  copy_utf16(info->bus_name, 128, bus.name);
  info->bus_type = bus.main ? V3_MAIN : V3_AUX;
  info->flags = bus.main ? V3_DEFAULT_ACTIVE : 0;
  return V3_OK;
}

v3_result V3_API get_routing_info(void*, v3_routing_info*, v3_routing_info*) { return V3_FALSE; }

v3_result V3_API activate_bus(void* p, int32_t media_type, int32_t direction, int32_t index, v3_bool state) {
  if (media_type != V3_AUDIO) return V3_INVALID_ARG;
  return self(p).activate_bus(direction == V3_INPUT, index, state != 0);
}

v3_result V3_API set_active(void* p, v3_bool state) { return self(p).set_active(state != 0); }
v3_result V3_API set_state(void* p, v3_bstream** stream) { return self(p).load_state(stream); }
v3_result V3_API get_state(void* p, v3_bstream** stream) { return self(p).save_state(stream); }

}  // namespace

const v3_component_cpp component_table = {
    {&query_interface, &ref, &unref},
    {&initialize, &terminate},
    {&get_controller_class_id, &set_io_mode, &get_bus_count, &get_bus_info, &get_routing_info, &activate_bus,
     &set_active, &set_state, &get_state},
};

}  // namespace fusko::vst3
