// The plug-in as built renders every golden case as the recorded reference
// did: bit-identical when the arithmetic is unchanged, otherwise within a
// tolerance far below audibility. Each case prints which of the two it is.
#include <gtest/gtest.h>

#include <algorithm>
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

// A render that is not bit-identical is held to what the reference itself
// could have rendered. The same sources built with only their rounding
// changed (multiply-adds contracted into FMA) already move the output: the
// limiter's comparators and latch amplify a last-bit change at every attack
// into up to a few 1e-3 of full scale. That change is measured per case when
// recording; a new build may move each measure up to four times as far
// (margin for a different pattern of roundings, which moves it by a
// different amount each time), but never less than these floors.
constexpr double rounding_margin = 4.0;
// -100 dBFS, a third of a 16-bit step: inaudible and above float rounding
// of single samples (6e-8 at full scale) gathered over the chain.
constexpr double excerpt_floor = 1e-5;
// 0.12 % in level, twenty times below the smallest step a listener tells apart.
constexpr double rms_db_floor = 0.01;
// The residual (RMS of the difference against the signal) may grow by the
// same factor: 20 log10(4) = 12 dB.
constexpr double residual_margin_db = 12.0;
constexpr double residual_floor_db = -100.0;

struct Tolerance {
  double excerpt_abs, rms_db, rms_abs, peak_abs, residual_db;
};

Tolerance tolerance_for(const Fingerprint& golden) {
  Tolerance t{excerpt_floor, rms_db_floor, excerpt_floor, excerpt_floor, residual_floor_db};
  if (const auto& r = golden.rounding) {
    t.excerpt_abs = std::max(t.excerpt_abs, rounding_margin * r->max_excerpt_abs);
    t.rms_db = std::max(t.rms_db, rounding_margin * r->max_rms_db);
    t.rms_abs = std::max(t.rms_abs, rounding_margin * r->max_rms_abs);
    t.peak_abs = std::max(t.peak_abs, rounding_margin * r->max_peak_abs);
    t.residual_db = std::max(t.residual_db, r->residual_db + residual_margin_db);
  }
  return t;
}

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
  const Tolerance t = tolerance_for(*golden);
  std::printf("[golden] %-48s differs: max |d| %.3g (allowed %.3g), block RMS %.3f dB (%.3f), quiet blocks %.3g (%.3g), "
              "peak %.3g (%.3g), residual %.1f dB (%.1f)\n",
              c.name, d.max_excerpt_abs, t.excerpt_abs, d.max_rms_db, t.rms_db, d.max_rms_abs, t.rms_abs, d.max_peak_abs,
              t.peak_abs, d.residual_db, t.residual_db);
  EXPECT_LE(d.max_excerpt_abs, t.excerpt_abs);
  EXPECT_LE(d.max_rms_db, t.rms_db);
  EXPECT_LE(d.max_rms_abs, t.rms_abs);
  EXPECT_LE(d.max_peak_abs, t.peak_abs);
  EXPECT_LE(d.residual_db, t.residual_db);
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
