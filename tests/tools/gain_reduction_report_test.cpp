// fusko-render reports the deepest gain reduction the plug-in metered over
// the render, read through the plug-in's private meter extension.
#include <sndfile.h>

#include <cmath>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.hpp"

namespace fusko::test {
namespace {

// The printed depth in dB, or NaN when the line is missing.
double printed_depth(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\ndeepest gain reduction: (-?[0-9.]+) dB \\(lamp up to ([0-9.]+) mA\\)\n")))
    return std::nan("");
  return std::stod(m[1]);
}

TEST(FuskoRenderMeters, ReportsTheDeepestGainReductionTheLimiterShowed) {
  struct Case {
    const char* fact;
    double amplitude;
    const char* threshold;
    double deeper_than_db;    // the depth lies below this
    double shallower_than_db; // and above this
  };
  const Case cases[] = {
      // 0.3 peak drives the limiter some 20 dB over the default THRESHOLD.
      {"a loud tone is limited by several dB", 0.3, "thresh=-21.2", -3.0, -40.0},
      {"a quiet tone under the highest THRESHOLD is hardly touched", 0.003, "thresh=-6", 0.0001, -0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    TempDir dir;
    write_audio(dir / "in.wav", 48000, 2, 24000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, [&](std::size_t n, int channel) {
      return c.amplitude * std::sin(2.0 * 3.141592653589793 * (channel == 0 ? 440.0 : 660.0) * static_cast<double>(n) / 48000.0);
    });
    const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--set", c.threshold});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double depth = printed_depth(r.out);
    ASSERT_FALSE(std::isnan(depth)) << r.out;
    EXPECT_LT(depth, c.deeper_than_db) << r.out;
    EXPECT_GT(depth, c.shallower_than_db) << r.out;
  }
}

}  // namespace
}  // namespace fusko::test
