#pragma once
// fusko-measure's command line.
#include <optional>
#include <string>
#include <vector>

namespace fusko::measure {

// The measurements a run can be limited to (--only).
struct Groups {
  bool responses = true;
  bool distortion = true;
  bool transfer = true;
  bool bursts = true;
  bool memory = true;
};

struct Options {
  std::string plugin;
  std::string out;
  // Typed as the plug-in takes them; empty means every choice.
  std::vector<std::string> capsules, supplies, cells;
  std::string supply_capsule;  // empty: the plug-in's default capsule
  std::string memory_cell = "vsc1";
  double memory_seconds = 300.0;
  unsigned jobs = 4;
  Groups only;
  bool help = false;
};

// Nullopt with a one-line reason in *error when the arguments make no sense.
std::optional<Options> parse_options(int argc, char** argv, const std::string& default_plugin, std::string* error);
std::string usage_text(const std::string& default_plugin);

}  // namespace fusko::measure
