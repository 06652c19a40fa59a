// fusko-render refusing bad input: one clear line, a non-zero exit, and no
// output or temporary file left behind, also when interrupted.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tool_runner.hpp"

namespace fusko::test {
namespace {

std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// Files every case may refer to: "in.wav" is a good stereo 48 kHz input.
void make_inputs(const TempDir& dir) {
  write_tone(dir / "in.wav", 48000, 2, 0.05, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_tone(dir / "three.wav", 48000, 3, 0.05, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_tone(dir / "low.wav", 500, 2, 0.05, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_tone(dir / "key44.wav", 44100, 1, 0.05, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::ofstream(dir / "text.wav") << "this is not audio\n";
}

struct BadCase {
  const char* fact;
  std::vector<std::string> args;  // "@" stands for the folder
  const char* out_name;
  const char* cause;  // must appear in the error line
};

TEST(FuskoRenderBadInput, EachIsOneLineNamingTheCauseAndLeavesNoFile) {
  const BadCase cases[] = {
      {"a missing input file", {"@/missing.wav", "@/out.wav"}, "out.wav", "No such file"},
      {"a file that is not audio", {"@/text.wav", "@/out.wav"}, "out.wav", "cannot read @/text.wav"},
      {"a file with three channels", {"@/three.wav", "@/out.wav"}, "out.wav", "3 channels"},
      {"an unknown parameter id", {"@/in.wav", "@/out.wav", "--set", "loudness=3"}, "out.wav", "no parameter loudness"},
      {"a value above the range", {"@/in.wav", "@/out.wav", "--set", "thresh=-2"}, "out.wav", "out of range"},
      {"a value below the range", {"@/in.wav", "@/out.wav", "--set", "mix=-5"}, "out.wav", "out of range"},
      {"a choice index past the list", {"@/in.wav", "@/out.wav", "--set", "caps=10"}, "out.wav", "out of range"},
      {"a value that is no number", {"@/in.wav", "@/out.wav", "--set", "input=loud"}, "out.wav", "not a value of INPUT"},
      {"a choice that does not exist", {"@/in.wav", "@/out.wav", "--set", "caps=sm58"}, "out.wav", "not a value of Capsule"},
      {"infinity typed as a value", {"@/in.wav", "@/out.wav", "--set", "output=inf"}, "out.wav", "not a value of OUTPUT"},
      {"500 Hz, below what the plug-in runs at", {"@/low.wav", "@/out.wav"}, "out.wav", "refuses to run at 500 Hz"},
      {"a sidechain at another rate", {"@/in.wav", "@/out.wav", "--sidechain", "@/key44.wav"}, "out.wav", "must match"},
      {"a missing sidechain file", {"@/in.wav", "@/out.wav", "--sidechain", "@/nokey.wav"}, "out.wav", "No such file"},
      {"an output name of no known type", {"@/in.wav", "@/out.mp3"}, "out.mp3", "cannot tell the output type"},
      {"32-bit float asked of FLAC", {"@/in.wav", "@/out.flac", "--bits", "32f"}, "out.flac", "FLAC holds 16- or 24-bit"},
      {"a plug-in path that is no module", {"@/in.wav", "@/out.wav", "--plugin", "@/text.wav"}, "out.wav",
       "cannot load the plug-in"},
  };
  TempDir dir;
  make_inputs(dir);
  const auto before = dir.entries();
  const auto expand = [&](std::string s) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.path());
    return s;
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.fact);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    const ToolRun r = run_render(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("fusko-render: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(expand(c.cause)), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), before);  // no OUT, no temporary file
  }
}

struct ValueCase {
  const char* fact;
  const char* setting;
  bool accepted;
};

TEST(FuskoRenderBadInput, ValuesAreReadByThePluginAndNeverSilentlyClamped) {
  const ValueCase cases[] = {
      {"the lower end as shown is accepted", "thresh=-36", true},
      {"a unit may follow the number", "input=24 dB", true},
      {"just past the upper end is refused, not clamped", "input=24.04", false},
      {"MIX is typed in per cent: 100 is the top", "mix=100", true},
      {"MIX 100.4 % is past the top", "mix=100.4", false},
      {"TRIM's lower end is 0.02", "trim=0.01", false},
      {"a choice by identifier", "caps=mm2", true},
      {"a choice by display name", "feed=5.1 V / 560 Ω", true},
      {"a choice by its index", "cell=7", true},
      {"a fractional index is no choice", "cell=2.5", false},
      {"oversampling by factor", "os=4", true},
      {"8x oversampling does not exist", "os=8x", false},
      {"on/off as a word", "power=off", true},
      {"on/off as 2 is past the range", "power=2", false},
      {"a parameter by its display name", "THRESHOLD=-30", true},
  };
  TempDir dir;
  write_tone(dir / "in.wav", 48000, 2, 0.02, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.fact);
    const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--quiet", "--set", c.setting});
    EXPECT_EQ(r.exit_code == 0, c.accepted) << r.err;
    EXPECT_EQ(::access((dir / "out.wav").c_str(), F_OK) == 0, c.accepted);
    ::unlink((dir / "out.wav").c_str());
  }
}

TEST(FuskoRenderBadInput, InterruptingARenderKeepsTheOldOutputAndLeavesNoTemporaryFile) {
  TempDir dir;
  write_tone(dir / "long.wav", 48000, 2, 30.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  { std::ofstream(dir / "out.wav") << "the previous render"; }
  // One frame per call makes the render slow enough to catch in the middle.
  const pid_t pid = start_render({dir / "long.wav", dir / "out.wav", "--block", "1"});
  ASSERT_GT(pid, 0);
  // Wait until the temporary file beside OUT holds audio, i.e. rendering is under way.
  bool rendering = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!rendering && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : dir.entries()) {
      struct stat st {};
      if (name.rfind(".out.wav.", 0) == 0 && ::stat((dir / name).c_str(), &st) == 0 && st.st_size > 64 * 1024)
        rendering = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGINT);
  const ToolRun r = wait_render(pid);
  ASSERT_TRUE(rendering) << "the render never got going";
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"long.wav", "out.wav"}));
  std::ifstream old(dir / "out.wav");
  const std::string kept(std::istreambuf_iterator<char>(old), {});
  EXPECT_TRUE(kept == "the previous render") << "OUT was replaced by " << kept.size() << " bytes";
}

}  // namespace
}  // namespace fusko::test
