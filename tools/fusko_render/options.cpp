#include "fusko_render/options.hpp"

#include <charconv>
#include <string_view>

namespace fusko::render {

namespace {

using R = clap_host::Result<Options>;

bool parse_block(std::string_view text, std::uint32_t& out) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < 1 || v > max_block) return false;
  out = v;
  return true;
}

}  // namespace

R parse_options(int argc, const char* const* argv, const std::string& default_plugin) {
  Options o;
  o.plugin = default_plugin;
  std::vector<std::string> positional;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      has_value = true;
    }
    const auto take = [&](std::string& into) {
      if (has_value) {
        into = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    const auto flag = [&](bool& into) {
      if (has_value) return false;
      into = true;
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      if (!flag(o.help)) return R::fail(arg + " takes no value");
    } else if (arg == "--list") {
      if (!flag(o.list)) return R::fail(arg + " takes no value");
    } else if (arg == "--quiet" || arg == "-q") {
      if (!flag(o.quiet)) return R::fail(arg + " takes no value");
    } else if (arg == "--compensate-latency") {
      if (!flag(o.compensate_latency)) return R::fail(arg + " takes no value");
    } else if (arg == "--plugin") {
      if (!take(o.plugin)) return R::fail("--plugin needs a path");
    } else if (arg == "--sidechain") {
      if (!take(o.sidechain) || o.sidechain.empty()) return R::fail("--sidechain needs a file");
    } else if (arg == "--preset") {
      if (!take(o.preset) || o.preset.empty()) return R::fail("--preset needs a file");
    } else if (arg == "--save-preset") {
      if (!take(o.save_preset) || o.save_preset.empty()) return R::fail("--save-preset needs a file");
    } else if (arg == "--set") {
      if (!take(v)) return R::fail("--set needs id=value");
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0) return R::fail("--set " + v + ": expected id=value");
      o.settings.push_back({v.substr(0, eq), v.substr(eq + 1), v});
    } else if (arg == "--block") {
      if (!take(v) || !parse_block(v, o.block))
        return R::fail("--block needs a whole number of frames from 1 to " + std::to_string(max_block));
    } else if (arg == "--format") {
      if (!take(v)) return R::fail("--format needs wav, flac or aiff");
      if (v == "wav") o.format = FileFormat::wav;
      else if (v == "flac") o.format = FileFormat::flac;
      else if (v == "aiff") o.format = FileFormat::aiff;
      else return R::fail("--format " + v + ": expected wav, flac or aiff");
    } else if (arg == "--bits") {
      if (!take(v)) return R::fail("--bits needs 16, 24 or 32f");
      if (v == "16") o.bits = SampleBits::pcm16;
      else if (v == "24") o.bits = SampleBits::pcm24;
      else if (v == "32f") o.bits = SampleBits::float32;
      else return R::fail("--bits " + v + ": expected 16, 24 or 32f");
    } else {
      return R::fail("unknown option " + arg + " (see --help)");
    }
  }
  if (o.help || o.list) return R::ok(std::move(o));
  if (positional.size() != 2)
    return R::fail(positional.size() < 2 ? "expected an input and an output file (see --help)"
                                         : "too many files: expected IN OUT (see --help)");
  o.in = positional[0];
  o.out = positional[1];
  return R::ok(std::move(o));
}

std::string usage_text(const std::string& default_plugin) {
  return "usage: fusko-render IN OUT [options]\n"
         "       fusko-render --list [--plugin PATH]\n"
         "\n"
         "Renders IN through the FUSKO plug-in into OUT, loading the CLAP module as a\n"
         "host would and processing offline. Mono input is played into both channels;\n"
         "files with more than two channels are refused.\n"
         "\n"
         "options:\n"
         "  --set ID=VALUE        set a parameter before processing (repeatable). VALUE is\n"
         "                        read by the plug-in's own parser, as if typed into it:\n"
         "                        thresh=-18, caps=mm2, mix=50 (per cent), os=4x, power=off;\n"
         "                        so a number means what the plug-in shows (os=2 is 2x).\n"
         "                        A number the parser rejects is taken as the plain value\n"
         "                        (cell=3 is the fourth choice, numbered as in --list).\n"
         "                        Values out of range are refused, never clamped: one the\n"
         "                        plug-in would move to a range end is taken only when it\n"
         "                        is that end as the plug-in shows it (thresh=-36 is taken,\n"
         "                        thresh=-40 is refused). ID may also be the display name.\n"
         "  --preset FILE         apply a preset file first, as the editor does: what it\n"
         "                        lacks returns to the default; os, ext and power keep\n"
         "                        their values; --set values come on top\n"
         "  --save-preset FILE    write the values the render used as a preset file,\n"
         "                        named after FILE without .json, once OUT is written\n"
         "  --list                print every parameter: id, name, range, default, choices\n"
         "  --sidechain FILE      feed FILE to the \"Sidechain\" input (same sample rate; mono\n"
         "                        is duplicated; it keys the limiter with --set ext=on);\n"
         "                        a shorter file is followed by silence\n"
         "  --block N             frames per process call, 1 to " + std::to_string(max_block) + " (default 512)\n"
         "  --format wav|flac|aiff   output file type (default: from OUT's extension)\n"
         "  --bits 16|24|32f      output samples (default: as IN when OUT can hold that,\n"
         "                        else 24)\n"
         "  --compensate-latency  remove the plug-in's latency: OUT lines up with IN and\n"
         "                        has its length\n"
         "  --plugin PATH         the CLAP module (default: " + default_plugin + ")\n"
         "  --quiet               print nothing but errors\n"
         "  --help                show this text\n"
         "\n"
         "OUT is written to a temporary file beside it and renamed when complete, so an\n"
         "error or Ctrl-C never leaves a partial OUT. Exit status: 0 done, 1 a file or the\n"
         "plug-in refused, 2 bad command line or parameter value, 130 interrupted.\n";
}

}  // namespace fusko::render
