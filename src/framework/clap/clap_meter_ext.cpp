#include "framework/clap/clap_meter_ext.hpp"

#include "framework/clap/clap_plugin.hpp"

namespace fusko::framework::clap {

namespace {

const fusko_plugin_meters_t meters_ext = {
    [](const clap_plugin_t* p, float* gain_reduction_db, float* lamp_current_ma) -> bool {
      if (p == nullptr || gain_reduction_db == nullptr || lamp_current_ma == nullptr) return false;
      float gr = 0.0f;
      float lamp = 0.0f;
      if (!ClapPlugin::from(p)->plugin().meter_values(gr, lamp)) return false;
      *gain_reduction_db = gr;
      *lamp_current_ma = lamp;
      return true;
    },
};

}  // namespace

const fusko_plugin_meters_t* meter_extension() noexcept { return &meters_ext; }

}  // namespace fusko::framework::clap
