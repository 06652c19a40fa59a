// fusko-render on generated files: what it writes and what it prints.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.hpp"

namespace fusko::test {
namespace {

// libsndfile maps 24-bit integers to floats as k / 2^23 and back; a sample
// that passes through unchanged in between comes back within one step.
constexpr float step_24 = 1.0f / 8388608.0f;

int printed_latency(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("latency: ([0-9]+) samples"))) return -1;
  return std::stoi(m[1]);
}

bool all_finite(const Audio& a) {
  for (const float x : a.samples)
    if (!std::isfinite(x)) return false;
  return true;
}

TEST(FuskoRender, RendersAStereoToneAtItsRateAndLengthAndReports) {
  TempDir dir;
  write_tone(dir / "in.wav", 48000, 2, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--compensate-latency"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(printed_latency(r.out), 50) << r.out;  // 45 + round(5 · 48000 / 48000) at 48 kHz
  EXPECT_TRUE(std::regex_search(r.out, std::regex("in: peak -?[0-9.]+ dBFS, RMS -?[0-9.]+ dBFS \\| out: peak "
                                                  "-?[0-9.]+ dBFS, RMS -?[0-9.]+ dBFS \\| .*real-time factor [0-9.]+\n")))
      << r.out;
  const Audio in = read_audio(dir / "in.wav");
  const Audio out = read_audio(dir / "out.wav");
  EXPECT_EQ(out.sample_rate, 48000);
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(out.frames(), in.frames());
  EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);  // like the input
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));  // no temporary file left
}

TEST(FuskoRender, MixZeroWithCompensationGivesTheInputBack) {
  TempDir dir;
  write_tone(dir / "in.wav", 44100, 2, 0.3, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--set", "mix=0", "--compensate-latency"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Audio in = read_audio(dir / "in.wav");
  const Audio out = read_audio(dir / "out.wav");
  ASSERT_EQ(out.frames(), in.frames());
  ASSERT_EQ(out.channels, 2);
  float worst = 0.0f;
  for (std::size_t i = 0; i < in.samples.size(); ++i) worst = std::max(worst, std::abs(out.samples[i] - in.samples[i]));
  EXPECT_LE(worst, step_24);
}

TEST(FuskoRender, WithoutCompensationTheOutputIsTheInputDelayedByThePrintedLatency) {
  TempDir dir;
  write_tone(dir / "in.wav", 96000, 2, 0.2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--set", "mix=0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const int d = printed_latency(r.out);
  ASSERT_GT(d, 0) << r.out;
  const Audio in = read_audio(dir / "in.wav");
  const Audio out = read_audio(dir / "out.wav");
  ASSERT_EQ(out.frames(), in.frames());
  EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);  // like the input
  const auto delay = static_cast<std::size_t>(d);
  for (std::size_t i = 0; i < out.frames(); ++i)
    for (int c = 0; c < 2; ++c) {
      const float expected = i < delay ? 0.0f : in.at(i - delay, c);
      ASSERT_EQ(out.at(i, c), expected) << "frame " << i << " channel " << c;  // float file, exact delay line
    }
}

TEST(FuskoRender, MonoInputIsPlayedIntoBothChannels) {
  TempDir dir;
  write_tone(dir / "mono.wav", 48000, 1, 0.2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  const ToolRun r = run_render({dir / "mono.wav", dir / "out.wav", "--set", "mix=0", "--compensate-latency"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Audio in = read_audio(dir / "mono.wav");
  const Audio out = read_audio(dir / "out.wav");
  ASSERT_EQ(out.channels, 2);
  ASSERT_EQ(out.frames(), in.frames());
  float worst = 0.0f;
  for (std::size_t i = 0; i < in.frames(); ++i)
    for (int c = 0; c < 2; ++c) worst = std::max(worst, std::abs(out.at(i, c) - in.at(i, 0)));
  EXPECT_LE(worst, step_24);
}

TEST(FuskoRender, BlockSizesOneAnd4096GiveTheSameOutput) {
  TempDir dir;
  write_tone(dir / "in.wav", 48000, 2, 0.25, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // A non-default setting of every kind, so that more than the default path runs.
  const std::vector<std::string> settings = {"--set", "thresh=-30", "--set", "os=4x", "--set", "caps=mm2",
                                             "--set", "input=12"};
  auto args1 = std::vector<std::string>{dir / "in.wav", dir / "b1.wav", "--block", "1"};
  auto args4096 = std::vector<std::string>{dir / "in.wav", dir / "b4096.wav", "--block", "4096"};
  args1.insert(args1.end(), settings.begin(), settings.end());
  args4096.insert(args4096.end(), settings.begin(), settings.end());
  const ToolRun r1 = run_render(args1);
  const ToolRun r4096 = run_render(args4096);
  ASSERT_EQ(r1.exit_code, 0) << r1.err;
  ASSERT_EQ(r4096.exit_code, 0) << r4096.err;
  const Audio a = read_audio(dir / "b1.wav");
  const Audio b = read_audio(dir / "b4096.wav");
  ASSERT_EQ(a.frames(), 12000u);  // 0.25 s at 48 kHz
  ASSERT_EQ(b.frames(), 12000u);
  EXPECT_TRUE(all_finite(a));
  EXPECT_TRUE(a.samples == b.samples);  // bit for bit: block boundaries must not matter offline
}

TEST(FuskoRender, SidechainFileFeedsTheSidechainInput) {
  TempDir dir;
  write_tone(dir / "in.wav", 48000, 2, 0.3, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // Mono and shorter than the input: duplicated, then followed by silence.
  write_tone(dir / "key.wav", 48000, 1, 0.1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const ToolRun r = run_render({dir / "in.wav", dir / "out.flac", "--sidechain", dir / "key.wav", "--set", "ext=on",
                                "--compensate-latency"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Audio in = read_audio(dir / "in.wav");
  const Audio out = read_audio(dir / "out.flac");
  EXPECT_EQ(out.frames(), in.frames());
  EXPECT_EQ(out.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);  // type from the name, samples like the input
  EXPECT_TRUE(all_finite(out));
}

TEST(FuskoRender, ListNamesEveryParameterWithItsChoices) {
  const ToolRun r = run_render({"--list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* id : {"input", "thresh", "output", "mix", "cell", "caps", "feed", "trim", "micgain", "ext", "os",
                         "lmem", "power"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("(^|\n)") + id + " ")));
  }
  for (const char* text : {"THRESHOLD", "-36.0 dB to -6.0 dB", "-21.2 dB", "79 %", "NSL-32SR3S", "MM-2",
                           "25 mA constant current", "OFF", "4x"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(r.out.find(text), std::string::npos);
  }
}

struct FormatCase {
  const char* fact;
  int input_format;
  const char* out_name;
  std::vector<std::string> options;
  int expected;
};

TEST(FuskoRender, OutputTypeAndSamplesFollowTheNameTheInputAndTheOptions) {
  const FormatCase cases[] = {
      {"16-bit WAV in gives 16-bit WAV out", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "o.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"float in, FLAC out falls back to 24 bits", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "o.flac", {},
       SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"8-bit in gives 24 bits", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "o.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"--bits 32f writes float", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "o.wav", {"--bits", "32f"},
       SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"--format overrides the name", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "o.out", {"--format", "aiff", "--bits", "16"},
       SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.fact);
    TempDir dir;
    write_tone(dir / "in.wav", 48000, 2, 0.05, c.input_format);
    std::vector<std::string> args = {dir / "in.wav", dir / c.out_name, "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun r = run_render(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");  // --quiet
    EXPECT_EQ(read_audio(dir / c.out_name).format, c.expected);
  }
}

}  // namespace
}  // namespace fusko::test
