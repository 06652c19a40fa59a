// golden-record: renders every golden case through a given CLAP module and
// writes one fingerprint file per case, for the golden test to compare with.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "clap_host/module.hpp"
#include "fingerprint.hpp"
#include "golden_cases.hpp"
#include "golden_render.hpp"

namespace {

const char usage[] =
    "usage: golden-record --plugin PATH --out DIR [--source TEXT] [--case NAME]\n"
    "Renders the golden cases through the CLAP module PATH and writes DIR/<case>.txt.\n"
    "  --source TEXT  where the module came from (e.g. a commit), kept in each file\n"
    "  --case NAME    only this case\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace fusko;
  std::string plugin, out_dir, source = "unnamed build", only;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--plugin") == 0 && has_value) {
      plugin = argv[++i];
    } else if (std::strcmp(argv[i], "--out") == 0 && has_value) {
      out_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--source") == 0 && has_value) {
      source = argv[++i];
    } else if (std::strcmp(argv[i], "--case") == 0 && has_value) {
      only = argv[++i];
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (plugin.empty() || out_dir.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  auto module = clap_host::ClapModule::open(plugin);
  if (!module) {
    std::fprintf(stderr, "golden-record: %s\n", module.error().c_str());
    return 1;
  }
  int written = 0;
  for (const golden::GoldenCase& c : golden::golden_cases()) {
    if (!only.empty() && only != c.name) continue;
    const auto start = std::chrono::steady_clock::now();
    auto in = golden::make_signal(c.signal, c.sample_rate, golden::golden_seconds);
    if (!in.signal) {
      std::fprintf(stderr, "golden-record: %s: %s\n", c.name, in.error.c_str());
      return 1;
    }
    std::optional<golden::StereoSignal> side;
    if (c.sidechain) side = golden::make_signal(*c.sidechain, c.sample_rate, golden::golden_seconds).signal;
    auto out = golden::render_case(*module, c, *in.signal, side ? &*side : nullptr);
    if (!out) {
      std::fprintf(stderr, "golden-record: %s: %s\n", c.name, out.error().c_str());
      return 1;
    }
    const auto f = golden::fingerprint(c.name, *in.signal, side ? &*side : nullptr, *out);
    const std::string path = out_dir + "/" + c.name + ".txt";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << golden::to_text(f, "recorded from " + source);
    if (!file.flush()) {
      std::fprintf(stderr, "golden-record: cannot write %s\n", path.c_str());
      return 1;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-48s %s  %.2f s\n", c.name, f.output_sha256.substr(0, 16).c_str(), s);
    ++written;
  }
  if (written == 0) {
    std::fprintf(stderr, "golden-record: no case named %s\n", only.c_str());
    return 2;
  }
  return 0;
}
