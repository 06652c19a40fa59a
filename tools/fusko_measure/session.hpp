#pragma once
// One plug-in instance set up for a measurement: loaded from the module as a
// host does, parameters typed as text and read by the plug-in's own parsers,
// offline render mode, then whole signals played through it in fixed blocks.
#include <memory>
#include <string>
#include <vector>

#include "clap_host/host.hpp"
#include "clap_host/instance.hpp"
#include "clap_host/module.hpp"
#include "clap_host/param_directory.hpp"
#include "clap_host/result.hpp"

namespace fusko::measure {

inline constexpr double measure_rate = 48000.0;

// "id=value" pairs, as fusko-render's --set takes them.
using Settings = std::vector<std::string>;

struct Played {
  // The outputs, latency removed, as long as the input.
  std::vector<float> left;
  std::vector<float> right;
  // The plug-in's gain-reduction meter after each block (dB, 0 or below),
  // with the first input frame of that block.
  std::vector<float> meter_db;
  std::vector<std::size_t> meter_frame;
  // The deepest reading over [from, to) input frames.
  float deepest_meter_db(std::size_t from, std::size_t to) const;
};

class Session {
public:
  // Makes its own host on the calling thread, which becomes the plug-in's
  // main thread; the same thread must play.
  static clap_host::Result<std::unique_ptr<Session>> open(const clap_host::ClapModule& module, const Settings& settings);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Plays left and right (an empty right: left into both channels) and,
  // when it is not empty, sidechain into both sidechain channels; an empty
  // sidechain leaves the port unconnected.
  clap_host::Result<Played> play(const std::vector<float>& left, const std::vector<float>& right,
                                 const std::vector<float>& sidechain);

  std::uint32_t latency() const noexcept { return latency_; }

private:
  Session() = default;

  std::unique_ptr<clap_host::Host> host_;
  std::unique_ptr<clap_host::Instance> instance_;
  std::uint32_t latency_ = 0;
};

// A choice parameter as a fresh instance shows it: the display text of every
// choice, and typed choices (ids, names or indices, as the plug-in's own
// parser takes them) turned into indices.
struct Choices {
  std::vector<std::string> names;
  std::vector<int> picked;  // the typed ones, or every index when none were typed
  int default_index;        // the choice a fresh instance starts with
};
clap_host::Result<Choices> read_choices(const clap_host::ClapModule& module, const std::string& id,
                                        const std::vector<std::string>& typed);

}  // namespace fusko::measure
