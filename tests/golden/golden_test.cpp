// The plug-in as built renders every golden case as the recorded reference
// did: bit-identical when the arithmetic is unchanged, otherwise within a
// tolerance far below audibility. Each case prints which of the two it is.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "clap_host/module.hpp"
#include "fingerprint.hpp"
#include "golden_cases.hpp"
#include "golden_render.hpp"

namespace fusko::golden {
namespace {

// Largest allowed |difference| at any excerpt frame: 1e-5 of full scale is
// -100 dBFS, a third of a 16-bit step and 60 dB under the quietest signal
// the cases produce, so nobody can hear it; yet it is some 30 times the
// float rounding of a full-scale sample (6e-8) accumulated over the chain,
// so reordered sums or a Newton iterate converged one step further stay
// well inside it.
constexpr double excerpt_tolerance = 1e-5;
// Largest allowed block RMS change: 0.01 dB is a level change of 0.12 %,
// twenty times below the smallest level step a listener can tell apart
// (about 0.2 dB).
constexpr double rms_db_tolerance = 0.01;
// Blocks at or under -100 dBFS: the same absolute bound as the samples.
constexpr double rms_abs_tolerance = excerpt_tolerance;
// The block peak is a sample too.
constexpr double peak_tolerance = excerpt_tolerance;

std::optional<Fingerprint> golden_for(const GoldenCase& c) {
  std::ifstream file(std::string(FUSKO_GOLDEN_DATA) + "/" + c.name + ".txt", std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return from_text(text.str());
}

class GoldenRender : public ::testing::TestWithParam<GoldenCase> {
protected:
  // FUSKO_GOLDEN_PLUGIN names another module to hold against the fingerprints
  // (an older build, a copy under study); the built one by default.
  static void SetUpTestSuite() {
    const char* other = std::getenv("FUSKO_GOLDEN_PLUGIN");
    auto opened = clap_host::ClapModule::open(other != nullptr && *other != '\0' ? other : FUSKO_CLAP_PATH);
    ASSERT_TRUE(opened) << opened.error();
    module_ = std::make_unique<clap_host::ClapModule>(std::move(*opened));
  }
  static void TearDownTestSuite() { module_.reset(); }
  static std::unique_ptr<clap_host::ClapModule> module_;
};
std::unique_ptr<clap_host::ClapModule> GoldenRender::module_;

TEST_P(GoldenRender, MatchesTheRecordedRender) {
  ASSERT_TRUE(module_);
  const GoldenCase& c = GetParam();
  const auto golden = golden_for(c);
  ASSERT_TRUE(golden) << "no readable fingerprint for " << c.name << " in " << FUSKO_GOLDEN_DATA;

  auto in = make_signal(c.signal, c.sample_rate, golden_seconds);
  ASSERT_TRUE(in.signal) << in.error;
  std::optional<StereoSignal> side;
  if (c.sidechain) {
    auto s = make_signal(*c.sidechain, c.sample_rate, golden_seconds);
    ASSERT_TRUE(s.signal) << s.error;
    side = std::move(*s.signal);
  }
  auto out = render_case(*module_, c, *in.signal, side ? &*side : nullptr);
  ASSERT_TRUE(out) << out.error();
  const Fingerprint now = fingerprint(c.name, *in.signal, side ? &*side : nullptr, *out);
  const Difference d = compare(*golden, now);

  ASSERT_TRUE(d.same_input) << "the input signal is not the one recorded; the comparison would mean nothing";
  ASSERT_TRUE(d.same_length) << "frames " << now.frames << ", recorded " << golden->frames;
  if (d.identical) {
    std::printf("[golden] %-48s bit-identical\n", c.name);
    return;
  }
  std::printf("[golden] %-48s differs: max |d| %.3g at excerpt, block RMS %.4f dB (%.3g below -100 dBFS), peak %.3g\n",
              c.name, d.max_excerpt_abs, d.max_rms_db, d.max_rms_abs, d.max_peak_abs);
  EXPECT_LE(d.max_excerpt_abs, excerpt_tolerance);
  EXPECT_LE(d.max_rms_db, rms_db_tolerance);
  EXPECT_LE(d.max_rms_abs, rms_abs_tolerance);
  EXPECT_LE(d.max_peak_abs, peak_tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenRender, ::testing::ValuesIn(golden_cases().begin(), golden_cases().end()),
                         [](const ::testing::TestParamInfo<GoldenCase>& param_info) {
                           std::string n = param_info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace fusko::golden
