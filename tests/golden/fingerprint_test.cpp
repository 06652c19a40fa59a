// The golden comparison itself: it must tell a bit-identical render from a
// changed one and measure a change where it happens.
#include <gtest/gtest.h>

#include <cmath>

#include "fingerprint.hpp"

namespace fusko::golden {
namespace {

StereoSignal tone(std::uint32_t frames) {
  StereoSignal s;
  for (std::uint32_t i = 0; i < frames; ++i) {
    s.left.push_back(static_cast<float>(0.5 * std::sin(0.01 * i)));
    s.right.push_back(static_cast<float>(0.25 * std::sin(0.013 * i)));
  }
  return s;
}

constexpr std::uint32_t frames = 48000;

TEST(GoldenFingerprint, SameOutputIsIdenticalWithNoDifference) {
  const StereoSignal in = tone(frames), out = tone(frames);
  const Difference d = compare(fingerprint("a", in, nullptr, out), fingerprint("a", in, nullptr, out));
  EXPECT_TRUE(d.identical);
  EXPECT_TRUE(d.same_input);
  EXPECT_EQ(d.max_excerpt_abs, 0.0);
  EXPECT_EQ(d.max_rms_db, 0.0);
}

TEST(GoldenFingerprint, ChangesAreMeasuredWhereTheyHappen) {
  const StereoSignal in = tone(frames), ref = tone(frames);
  const Fingerprint golden = fingerprint("a", in, nullptr, ref);
  struct Case {
    const char* fact;
    std::uint32_t frame;  // changed frame (left channel)
    float delta;          // added to it
    bool on_excerpt;      // the frame is one the excerpt keeps
  };
  const Case cases[] = {
      {"a step of 3e-5 on an excerpt frame is seen at that size", golden.stride * 100, 3e-5f, true},
      {"one lowest bit off a sample between excerpt frames breaks identity only", golden.stride * 100 + 1, 0.0f,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    StereoSignal out = ref;
    out.left[c.frame] = c.delta != 0.0f ? out.left[c.frame] + c.delta : std::nextafter(out.left[c.frame], 1.0f);
    const Difference d = compare(golden, fingerprint("a", in, nullptr, out));
    EXPECT_FALSE(d.identical);
    EXPECT_TRUE(d.same_input);
    // The stored sample is a float: the measured step is the float step,
    // within one rounding of a sample near 0.5 (6e-8).
    if (c.on_excerpt) {
      EXPECT_NEAR(d.max_excerpt_abs, c.delta, 6e-8);
    } else {
      EXPECT_EQ(d.max_excerpt_abs, 0.0);
    }
  }
}

TEST(GoldenFingerprint, ALevelChangeShowsInTheBlockRms) {
  const StereoSignal in = tone(frames), ref = tone(frames);
  StereoSignal out = ref;
  // 0.1 dB louder on the right channel in one block only.
  const float gain = static_cast<float>(std::pow(10.0, 0.1 / 20.0));
  for (std::uint32_t i = 10 * envelope_block; i < 11 * envelope_block; ++i) out.right[i] *= gain;
  const Difference d = compare(fingerprint("a", in, nullptr, ref), fingerprint("a", in, nullptr, out));
  EXPECT_NEAR(d.max_rms_db, 0.1, 1e-4);  // float rounding of the scaled samples, far under 1e-4 dB
}

TEST(GoldenFingerprint, ADifferentInputIsReported) {
  const StereoSignal in = tone(frames), out = tone(frames);
  StereoSignal other = in;
  other.right[5] = 0.0f;
  EXPECT_FALSE(compare(fingerprint("a", in, nullptr, out), fingerprint("a", other, nullptr, out)).same_input);
}

TEST(GoldenFingerprint, TextReadsBackToTheSameFingerprint) {
  const StereoSignal in = tone(frames), out = tone(frames);
  Fingerprint f = fingerprint("case-name", in, &in, out);
  Difference rounding;
  rounding.max_excerpt_abs = 0.000125;
  rounding.max_rms_db = 0.5;
  rounding.max_rms_abs = 2.5e-6;
  rounding.max_peak_abs = 0.0625;
  rounding.residual_db = -48.25;
  f.rounding = rounding;
  const auto back = from_text(to_text(f, "test"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, f.name);
  EXPECT_EQ(back->frames, f.frames);
  EXPECT_EQ(back->output_sha256, f.output_sha256);
  EXPECT_EQ(back->input_sha256, f.input_sha256);
  EXPECT_EQ(back->stride, f.stride);
  EXPECT_EQ(back->excerpt, f.excerpt);  // 9 significant digits give every float back exactly
  EXPECT_EQ(back->rms, f.rms);
  EXPECT_EQ(back->peak, f.peak);
  ASSERT_TRUE(back->rounding);
  // Written with 3 to 4 significant digits: these values need no more.
  EXPECT_EQ(back->rounding->max_excerpt_abs, rounding.max_excerpt_abs);
  EXPECT_EQ(back->rounding->max_rms_db, rounding.max_rms_db);
  EXPECT_EQ(back->rounding->max_rms_abs, rounding.max_rms_abs);
  EXPECT_EQ(back->rounding->max_peak_abs, rounding.max_peak_abs);
  EXPECT_EQ(back->rounding->residual_db, rounding.residual_db);
  EXPECT_FALSE(from_text("case x\nframes 10\n"));
}

}  // namespace
}  // namespace fusko::golden
