// A project's saved bytes as a CLAP host streams them back: the first input
// byte sets how many bytes the host's stream hands over per read (1 … 256),
// the rest is the stream. Loading never crashes; a refused stream changes no
// value and asks nothing of the host; an accepted one saves to bytes that
// load again.
#include <clap/ext/state.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "framework/clap/clap_plugin.hpp"
#include "framework/plugin.hpp"
#include "framework/product_hooks.hpp"
#include "processor/params.hpp"
#include "processor/saved_state.hpp"

namespace {

using namespace fusko;

// The plug-in's parameters and state, without its signal chain.
class StatePlugin final : public framework::Plugin {
public:
  framework::ParamSet& params() noexcept override { return params_.set(); }
  bool initialise(const framework::BufferConfig&) override { return true; }
  void reset() noexcept override {}
  void process(const framework::AudioBlock&) noexcept override {}
  std::uint32_t latency() const noexcept override { return 0; }
  std::string save_state() const override { return processor::save_state_text(params_); }
  bool load_state(std::string_view text) override { return processor::load_state_text(params_, text); }

private:
  processor::ProcessorParams params_;
};

struct Stream {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  std::size_t chunk;
  clap_istream_t in{this, [](const clap_istream_t* s, void* out, std::uint64_t n) -> std::int64_t {
                      auto* self = static_cast<Stream*>(s->ctx);
                      const std::size_t k = std::min<std::size_t>({n, self->chunk, self->size - self->pos});
                      std::memcpy(out, self->data + self->pos, k);
                      self->pos += k;
                      return static_cast<std::int64_t>(k);
                    }};
};

struct Sink {
  std::string bytes;
  clap_ostream_t out{this, [](const clap_ostream_t* s, const void* d, std::uint64_t n) -> std::int64_t {
                       static_cast<Sink*>(s->ctx)->bytes.append(static_cast<const char*>(d), n);
                       return static_cast<std::int64_t>(n);
                     }};
};

int restarts = 0;

}  // namespace

namespace fusko::framework {
// The description the face reads; only the state matters here.
const PluginInfo& product_info() noexcept {
  static const char* const features[] = {nullptr};
  static const PluginInfo info{"example.zelk.fusko", "FUSKO", "ZELK Plugin", "", nullptr, nullptr, "0.15.5", "",
                               features, "Sidechain"};
  return info;
}
}  // namespace fusko::framework

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* features[] = {nullptr};
  static const clap_plugin_descriptor_t desc{CLAP_VERSION_INIT, "example.zelk.fusko", "FUSKO", "", "", "", "",
                                             "", "", features};
  static clap_host_t host = [] {
    clap_host_t h{};
    h.clap_version = CLAP_VERSION_INIT;
    h.name = "fuzz";
    h.vendor = "";
    h.url = "";
    h.version = "1";
    h.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    h.request_restart = [](const clap_host_t*) { ++restarts; };
    h.request_process = [](const clap_host_t*) {};
    h.request_callback = [](const clap_host_t*) {};
    return h;
  }();
  auto* face = new framework::clap::ClapPlugin(&desc, &host, framework::product_info(), std::make_unique<StatePlugin>());
  const clap_plugin_t* plugin = face->clap();
  plugin->init(plugin);
  const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
  Sink before;
  state->save(plugin, &before.out);
  Stream stream{data + 1, size - 1, 0, std::size_t{data[0]} + 1};
  restarts = 0;
  const bool loaded = state->load(plugin, &stream.in);
  Sink after;
  state->save(plugin, &after.out);
  if (!loaded && after.bytes != before.bytes) __builtin_trap();  // a refused stream changed a value
  if (loaded) {
    Stream again{reinterpret_cast<const std::uint8_t*>(after.bytes.data()), after.bytes.size(), 0, 1};
    if (!state->load(plugin, &again.in)) __builtin_trap();  // our own bytes are refused
  }
  if (restarts != 0) __builtin_trap();  // an inactive instance needs no restart
  plugin->destroy(plugin);
  return 0;
}
