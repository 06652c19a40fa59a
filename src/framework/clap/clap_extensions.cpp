// The small CLAP extensions: audio ports, latency, tail, render, state.
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/state.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/clap/clap_gui.hpp"
#include "framework/clap/clap_meter_ext.hpp"
#include "framework/clap/clap_plugin.hpp"
#include "framework/clap/clap_presets.hpp"
#include "framework/clap/clap_render.h"
#include "framework/clap/clap_tail.h"

namespace fusko::framework::clap {

namespace {

constexpr clap_id main_port_id = 0;
constexpr clap_id aux_port_id = 1;

const clap_plugin_audio_ports_t audio_ports_ext = {
    [](const clap_plugin_t*, bool is_input) -> std::uint32_t { return is_input ? 2u : 1u; },
    [](const clap_plugin_t* p, std::uint32_t index, bool is_input, clap_audio_port_info_t* info) -> bool {
      if (info == nullptr || index >= (is_input ? 2u : 1u)) return false;
      std::memset(info, 0, sizeof *info);
      info->channel_count = 2;
      info->port_type = CLAP_PORT_STEREO;
      if (index == 0) {
        info->id = main_port_id;
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->in_place_pair = main_port_id;
      } else {
        info->id = aux_port_id;
        info->flags = 0;
        info->in_place_pair = CLAP_INVALID_ID;
        (void)p;
        std::snprintf(info->name, sizeof info->name, "%s", ClapPlugin::from(p)->info().aux_input_name);
      }
      return true;
    },
};

const clap_plugin_latency_t latency_ext = {
    [](const clap_plugin_t* p) -> std::uint32_t { return ClapPlugin::from(p)->plugin().latency(); },
};

const clap_plugin_tail_t tail_ext = {
    [](const clap_plugin_t* p) -> std::uint32_t {
      const std::uint32_t tail = ClapPlugin::from(p)->plugin().tail();
      return tail == Plugin::infinite_tail ? std::uint32_t{INT32_MAX} : tail;
    },
};

const clap_plugin_render_t render_ext = {
    [](const clap_plugin_t*) { return false; },
    [](const clap_plugin_t* p, clap_plugin_render_mode mode) {
      if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE) return false;
      return ClapPlugin::from(p)->set_render_offline(mode == CLAP_RENDER_OFFLINE);
    },
};

bool write_all(const clap_ostream_t* s, const void* data, std::uint64_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const std::int64_t n = s->write(s, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::uint64_t>(n);
  }
  return true;
}

bool read_all(const clap_istream_t* s, void* data, std::uint64_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const std::int64_t n = s->read(s, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// Stream form: a 64-bit little-endian byte count, then that many bytes of text.
constexpr std::uint64_t max_state_bytes = 16u << 20;

const clap_plugin_state_t state_ext = {
    [](const clap_plugin_t* p, const clap_ostream_t* stream) -> bool {
      if (stream == nullptr) return false;
      try {
        const std::string text = ClapPlugin::from(p)->plugin().save_state();
        std::uint8_t prefix[8];
        for (int i = 0; i < 8; ++i) prefix[i] = static_cast<std::uint8_t>(std::uint64_t{text.size()} >> (8 * i));
        return write_all(stream, prefix, 8) && write_all(stream, text.data(), text.size());
      } catch (...) {
        return false;
      }
    },
    [](const clap_plugin_t* p, const clap_istream_t* stream) -> bool {
      if (stream == nullptr) return false;
      ClapPlugin* self = ClapPlugin::from(p);
      try {
        std::uint8_t prefix[8];
        if (!read_all(stream, prefix, 8)) return false;
        std::uint64_t size = 0;
        for (int i = 0; i < 8; ++i) size |= std::uint64_t{prefix[i]} << (8 * i);
        if (size > max_state_bytes) return false;
        // Grow with what actually arrives, never with what the prefix claims.
        std::string text;
        char chunk[4096];
        while (text.size() < size) {
          const std::uint64_t want = std::min<std::uint64_t>(sizeof chunk, size - text.size());
          if (!read_all(stream, chunk, want)) return false;
          text.append(chunk, want);
        }
        if (!self->plugin().load_state(text)) return false;
      } catch (...) {
        return false;
      }
      self->rescan_param_values();
      // A new chain for the restored choices needs a fresh activation.
      if (self->active()) self->request_restart();
      return true;
    },
};

}  // namespace

const void* ClapPlugin::extension(const char* id) const noexcept {
  if (id == nullptr) return nullptr;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params_ext;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &audio_ports_ext;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency_ext;
  if (std::strcmp(id, CLAP_EXT_TAIL) == 0) return &tail_ext;
  if (std::strcmp(id, CLAP_EXT_RENDER) == 0) return &render_ext;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state_ext;
  if (std::strcmp(id, FUSKO_EXT_METERS) == 0) return meter_extension();
  if (const void* presets = preset_load_extension(id, info_)) return presets;
  if (gui_ != nullptr) return ClapGui::extension(id);
  return nullptr;
}

}  // namespace fusko::framework::clap
