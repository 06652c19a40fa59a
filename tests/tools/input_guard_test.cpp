// fusko-render never destroys what it reads: OUT or --save-preset that is an
// input (by name, through dots, a hard link or a symbolic link) is refused
// before anything is rendered; and a WAV cut off before its header's end is
// rendered as far as it goes, with a warning that says how far.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.hpp"

namespace fusko::test {
namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

std::vector<std::string> expanded(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::string a : args) {
    for (std::size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, dir.path());
    out.push_back(a);
  }
  return out;
}

TEST(FuskoRenderInputGuard, AnOutputThatIsAnInputIsRefusedBeforeRendering) {
  struct Case {
    const char* fact;
    std::vector<std::string> args;  // "@" stands for the folder
    const char* says;               // in the error line
  };
  const Case cases[] = {
      {"OUT is IN", {"@/in.wav", "@/in.wav"}, "OUT @/in.wav is the input @/in.wav"},
      {"OUT names IN through a dot-dot", {"@/in.wav", "@/sub/../in.wav"}, "is the input"},
      {"OUT is a hard link to IN", {"@/in.wav", "@/hard.wav"}, "OUT @/hard.wav is the input"},
      {"OUT is a symbolic link to IN", {"@/in.wav", "@/soft.wav"}, "OUT @/soft.wav is the input"},
      {"IN is a symbolic link to OUT", {"@/soft.wav", "@/in.wav"}, "is the input @/soft.wav"},
      {"OUT is the sidechain", {"@/in.wav", "@/key.wav", "--sidechain", "@/key.wav", "--set", "ext=on"},
       "is the sidechain @/key.wav"},
      {"OUT is a symbolic link to the sidechain", {"@/in.wav", "@/softkey.wav", "--sidechain", "@/key.wav"},
       "is the sidechain"},
      {"OUT is the --preset file", {"@/in.wav", "@/p.json", "--preset", "@/p.json", "--format", "wav"},
       "is the --preset file"},
      {"--save-preset names IN", {"@/in.wav", "@/out.wav", "--save-preset", "@/in.wav"},
       "--save-preset @/in.wav is the input"},
      {"--save-preset is a hard link to the sidechain",
       {"@/in.wav", "@/out.wav", "--sidechain", "@/key.wav", "--save-preset", "@/hardkey.wav"}, "is the sidechain"},
      {"--save-preset names OUT", {"@/in.wav", "@/out.wav", "--save-preset", "@/out.wav"}, "is OUT @/out.wav"},
  };
  TempDir dir;
  write_tone(dir / "in.wav", 48000, 2, 0.05, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_tone(dir / "key.wav", 48000, 2, 0.05, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::link((dir / "in.wav").c_str(), (dir / "hard.wav").c_str()), 0);
  ASSERT_EQ(::link((dir / "key.wav").c_str(), (dir / "hardkey.wav").c_str()), 0);
  ASSERT_EQ(::symlink("in.wav", (dir / "soft.wav").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "key.wav").c_str(), (dir / "softkey.wav").c_str()), 0);
  // A preset to apply, written by the tool itself.
  ASSERT_EQ(run_render({dir / "in.wav", dir / "first.wav", "--save-preset", dir / "p.json", "--quiet"}).exit_code, 0);
  std::filesystem::remove(dir / "first.wav");
  const std::string recording = bytes_of(dir / "in.wav");
  const std::string key = bytes_of(dir / "key.wav");
  const std::string preset = bytes_of(dir / "p.json");
  const auto before = dir.entries();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const ToolRun r = run_render(expanded(dir, c.args));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("fusko-render: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(expanded(dir, {c.says})[0]), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("refusing to write over it"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "refused before the plug-in is loaded: no latency line";
    EXPECT_EQ(bytes_of(dir / "in.wav"), recording);
    EXPECT_EQ(bytes_of(dir / "key.wav"), key);
    EXPECT_EQ(bytes_of(dir / "p.json"), preset);
    EXPECT_EQ(dir.entries(), before) << "no output, no temporary file";
  }

  // Saving over the preset just applied updates it: the user's to ask.
  const ToolRun update =
      run_render({dir / "in.wav", dir / "out.wav", "--preset", dir / "p.json", "--save-preset", dir / "p.json",
                  "--set", "mix=50", "--quiet"});
  EXPECT_EQ(update.exit_code, 0) << update.err;
  EXPECT_NE(bytes_of(dir / "p.json"), preset);
}

// A stereo 16-bit WAV of `frames` frames cut after `kept_bytes` bytes of its data.
void write_cut_wav(const std::string& path, std::size_t frames, std::size_t kept_bytes) {
  write_tone(path, 48000, 2, static_cast<double>(frames) / 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::string bytes = bytes_of(path);
  const std::size_t data = bytes.find("data") + 8;
  ASSERT_NE(data, std::string::npos + 8);
  bytes.resize(data + kept_bytes);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(FuskoRenderInputGuard, ACutOffWavRendersWhatIsThereAndSaysHowMuch) {
  struct Case {
    const char* fact;
    std::size_t kept_bytes;  // of 4800 frames of 4 bytes
    const char* input;       // "in" or "key" is the cut file
    const char* warning;     // null: none
  };
  const Case cases[] = {
      {"cut after 1000 frames", 4000, "in", "header promises 4800 frames, 1000 were there to read"},
      {"cut inside a frame", 4002, "in", "header promises 4800 frames, 1000 were there to read"},
      {"a whole file", 19200, "in", nullptr},
      {"a sidechain cut after 2000 frames", 8000, "key", "header promises 4800 frames, 2000 were there to read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    TempDir dir;
    const bool key_cut = std::string(c.input) == "key";
    write_cut_wav(dir / "in.wav", 4800, key_cut ? 19200 : c.kept_bytes);
    write_cut_wav(dir / "key.wav", 4800, key_cut ? c.kept_bytes : 19200);
    const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--sidechain", dir / "key.wav", "--set", "ext=on",
                                  "--compensate-latency", "--quiet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Audio out = read_audio(dir / "out.wav");
    const std::size_t expected = key_cut ? 4800 : std::min<std::size_t>(4800, c.kept_bytes / 4);
    EXPECT_EQ(out.frames(), expected) << "the output as long as what the input held";
    if (c.warning == nullptr) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("fusko-render: warning: " + dir / (std::string(c.input) + ".wav") + " is cut short", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace fusko::test
