// fusko-soak: the long render at extreme settings; prints its report and
// exits 1 when the output went non-finite or the plug-in refused to run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "soak/soak.hpp"

int main(int argc, char** argv) {
  fusko::soak::SoakOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Null for the last argument, so an option that lacks its value falls through to the usage
    // text.
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--seconds" && next != nullptr) {
      options.seconds = std::atof(argv[++i]);
    } else if (a == "--rate" && next != nullptr) {
      options.sample_rate = std::atof(argv[++i]);
    } else if (a == "--block" && next != nullptr) {
      options.block = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    } else if (a == "--offline") {
      options.realtime = false;
    } else {
      std::fprintf(stderr,
                   "usage: fusko-soak [--seconds S] [--rate HZ] [--block N] [--offline]\n"
                   "  renders S seconds (default 600) of a loud programme at the hardest settings,\n"
                   "  every capsule with every supply, each cell, 4x, changing every S/70 seconds\n");
      return 2;
    }
  }
  // Written as a negated comparison so that NaN is refused too; atof returns 0 for text that is no
  // number, which also ends here. The sample rate is left for run_soak to accept or refuse.
  if (!(options.seconds > 0.0) || options.block == 0) {
    std::fprintf(stderr, "fusko-soak: --seconds and --block must be positive\n");
    return 2;
  }
  fusko::soak::SoakReport report;
  if (!fusko::soak::run_soak(options, report)) {
    std::fprintf(stderr, "fusko-soak: the plug-in refused to start at %.1f Hz\n", options.sample_rate);
    return 1;
  }
  std::fputs(fusko::soak::describe(report).c_str(), stdout);
  // Only non-finite samples and process errors fail the run. Subnormals and blocks over the time
  // bound are printed but leave the exit status at 0.
  return report.non_finite == 0 && report.process_errors == 0 ? 0 : 1;
}
