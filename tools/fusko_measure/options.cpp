#include "fusko_measure/options.hpp"

#include <algorithm>
#include <cstdlib>

namespace fusko::measure {

namespace {

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= s.size()) {
    const std::size_t comma = std::min(s.find(',', at), s.size());
    if (comma > at) parts.push_back(s.substr(at, comma - at));
    at = comma + 1;
  }
  return parts;
}

std::optional<Groups> groups(const std::string& list) {
  Groups g{false, false, false, false, false};
  for (const std::string& name : split(list)) {
    if (name == "responses") g.responses = true;
    else if (name == "distortion") g.distortion = true;
    else if (name == "transfer") g.transfer = true;
    else if (name == "bursts") g.bursts = true;
    else if (name == "memory") g.memory = true;
    else return std::nullopt;
  }
  return g;
}

std::optional<double> number(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string usage_text(const std::string& default_plugin) {
  return "usage: fusko-measure --out FOLDER [options]\n"
         "\n"
         "Measures FUSKO through its CLAP module at 48 kHz, offline, as a host drives it,\n"
         "and writes CSV data, SVG figures and the measured tables (Markdown) into FOLDER.\n"
         "\n"
         "  --plugin FILE        the CLAP module (default: " + default_plugin + ")\n"
         "  --only LIST          some of responses, distortion, transfer, bursts, memory\n"
         "                       (default: all)\n"
         "  --capsules LIST      capsules for the responses and distortion (default: all)\n"
         "  --supply-capsule C   the capsule measured across the supplies (default: the\n"
         "                       plug-in's default capsule)\n"
         "  --supplies LIST      supplies for that sweep (default: all)\n"
         "  --cells LIST         cells for the transfer curves and bursts (default: all)\n"
         "  --memory-cell C      the cell of the light-memory figure (default: vsc1, VTL5C1)\n"
         "  --memory-seconds S   heavy limiting before its release is watched (default: 300)\n"
         "  --jobs N             measurements run side by side (default: 4)\n"
         "\n"
         "A LIST is comma-separated; each entry is what the plug-in takes for the\n"
         "parameter: an id such as fe56001, a display name or an index.\n";
}

std::optional<Options> parse_options(int argc, char** argv, const std::string& default_plugin, std::string* error) {
  Options o;
  o.plugin = default_plugin;
  const auto bad = [&](const std::string& why) {
    *error = why;
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    }
    if (i + 1 >= argc) return bad(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--plugin") o.plugin = v;
    else if (a == "--out") o.out = v;
    else if (a == "--capsules") o.capsules = split(v);
    else if (a == "--supplies") o.supplies = split(v);
    else if (a == "--cells") o.cells = split(v);
    else if (a == "--supply-capsule") o.supply_capsule = v;
    else if (a == "--memory-cell") o.memory_cell = v;
    else if (a == "--only") {
      const auto g = groups(v);
      if (!g) return bad("--only " + v + ": not a list of responses, distortion, transfer, bursts, memory");
      o.only = *g;
    } else if (a == "--memory-seconds") {
      const auto s = number(v);
      if (!s || !(*s > 1.0) || *s > 3600.0) return bad("--memory-seconds " + v + ": a number of seconds over 1, at most 3600");
      o.memory_seconds = *s;
    } else if (a == "--jobs") {
      const auto n = number(v);
      if (!n || *n < 1.0 || *n > 64.0 || *n != static_cast<double>(static_cast<int>(*n)))
        return bad("--jobs " + v + ": a whole number from 1 to 64");
      o.jobs = static_cast<unsigned>(*n);
    } else return bad("unknown option " + a);
  }
  if (o.out.empty()) return bad("--out FOLDER is missing");
  return o;
}

}  // namespace fusko::measure
