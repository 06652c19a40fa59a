// golden-record: renders every golden case through a given CLAP module and
// writes one fingerprint file per case, for the golden test to compare with.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "clap_host/module.hpp"
#include "fingerprint.hpp"
#include "golden_cases.hpp"
#include "golden_render.hpp"

namespace {

const char usage[] =
    "usage: golden-record --plugin PATH --out DIR [--rounding PATH2] [--source TEXT] [--case NAME]\n"
    "Renders the golden cases through the CLAP module PATH and writes DIR/<case>.txt.\n"
    "  --rounding PATH2  a build of the same sources with only the rounding changed (e.g.\n"
    "                    contracted multiply-adds): each case is rendered by it too and\n"
    "                    how far it moved is kept, to scale the tolerance of the check\n"
    "  --source TEXT  where the module came from (e.g. a commit), kept in each file\n"
    "  --case NAME    only this case\n"
    "  --raw DIR      also write each output as DIR/<case>.f32 (L R interleaved floats) for study\n";

}  // namespace

// Returns 0 when the chosen cases were written, 1 when a module, input, render or file fails, and
// 2 for bad arguments or an unmatched case name. The first failure ends the run, and files already
// written for earlier cases stay in place.
int main(int argc, char** argv) {
  using namespace fusko;
  std::string plugin, out_dir, source = "unnamed build", only, raw_dir, rounding;
  for (int i = 1; i < argc; ++i) {
    // An option given last without a value matches no branch and ends in the usage text. A value
    // is taken as it stands, even if it looks like an option: "--plugin --out" makes "--out" the
    // plug-in path.
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--plugin") == 0 && has_value) {
      plugin = argv[++i];
    } else if (std::strcmp(argv[i], "--out") == 0 && has_value) {
      out_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--source") == 0 && has_value) {
      source = argv[++i];
    } else if (std::strcmp(argv[i], "--rounding") == 0 && has_value) {
      rounding = argv[++i];
    } else if (std::strcmp(argv[i], "--raw") == 0 && has_value) {
      raw_dir = argv[++i];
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
  // Stays empty without --rounding, which skips the second render. It is opened ahead of the loop
  // so that a bad path stops the run before any file is written.
  std::optional<clap_host::ClapModule> rounded;
  if (!rounding.empty()) {
    auto opened = clap_host::ClapModule::open(rounding);
    if (!opened) {
      std::fprintf(stderr, "golden-record: %s\n", opened.error().c_str());
      return 1;
    }
    rounded.emplace(std::move(*opened));
  }
  int written = 0;
  for (const golden::GoldenCase& c : golden::golden_cases()) {
    // The name must match exactly; a part of it selects nothing.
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
    // The sidechain goes in along with the input, so that the input digest covers both signals.
    auto f = golden::fingerprint(c.name, *in.signal, side ? &*side : nullptr, *out);
    if (rounded) {
      auto other = golden::render_case(*rounded, c, *in.signal, side ? &*side : nullptr);
      if (!other) {
        std::fprintf(stderr, "golden-record: %s: %s\n", c.name, other.error().c_str());
        return 1;
      }
      // Both renders get the very same input, so the difference comes from the modules alone. The
      // main module's fingerprint is passed as the golden side, and the result has to be stored
      // before the text is made below, or the file would lack it.
      f.rounding = golden::compare(f, golden::fingerprint(c.name, *in.signal, side ? &*side : nullptr, *other));
    }
    const std::string path = out_dir + "/" + c.name + ".txt";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << golden::to_text(f, "recorded from " + source);
    // This one check catches a failed open as well as a failed write, since either leaves the
    // stream in a failed state. A missing output directory ends up here too, because opening a
    // file does not create it.
    if (!file.flush()) {
      std::fprintf(stderr, "golden-record: cannot write %s\n", path.c_str());
      return 1;
    }
    if (!raw_dir.empty()) {
      // Samples are written in the machine's own byte order with no header, 8 bytes a frame: one
      // second at 48 kHz makes 384000 bytes.
      std::ofstream raw(raw_dir + "/" + c.name + ".f32", std::ios::binary | std::ios::trunc);
      for (std::uint32_t k = 0; k < out->frames(); ++k) {
        raw.write(reinterpret_cast<const char*>(&out->left[k]), sizeof(float));
        raw.write(reinterpret_cast<const char*>(&out->right[k]), sizeof(float));
      }
      if (!raw.flush()) {
        std::fprintf(stderr, "golden-record: cannot write into %s\n", raw_dir.c_str());
        return 1;
      }
    }
    // The time covers the whole case: making the input, the second render if there is one, and
    // writing the files.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first 16 characters of the digest are enough to tell renders apart by eye; the file
    // keeps it whole.
    std::printf("%-48s %s  %.2f s", c.name, f.output_sha256.substr(0, 16).c_str(), s);
    if (f.rounding)
      std::printf("  rounding moved it: max |d| %.3g, block RMS %.3f dB, residual %.1f dB", f.rounding->max_excerpt_abs,
                  f.rounding->max_rms_db, f.rounding->residual_db);
    std::printf("\n");
    ++written;
  }
  // The table is not empty and a failure returns earlier, so zero here means that --case matched
  // no row.
  if (written == 0) {
    std::fprintf(stderr, "golden-record: no case named %s\n", only.c_str());
    return 2;
  }
  return 0;
}
