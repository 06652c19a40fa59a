// fusko-render with preset files: --preset applies one before rendering,
// --save-preset writes the values the render ran with.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.hpp"

namespace fusko::test {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string preset_text(const std::string& params_members) {
  return R"({"format": "zelk-preset", "format_version": 1, "plugin": "example.zelk.fusko", "name": "t", )"
         R"("params": {)" + params_members + "}}";
}

TEST(FuskoRenderPresets, SavePresetWritesTheValuesTheRenderUsed) {
  TempDir dir;
  write_tone(dir / "in.wav", 48000, 2, 0.05, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--quiet", "--set", "thresh=-30", "--set", "caps=mm2",
                                "--set", "os=4x", "--set", "mix=50", "--save-preset", dir / "Loud room.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Loud room.json", "in.wav", "out.wav"}));
  const auto doc = nlohmann::json::parse(file_text(dir / "Loud room.json"));
  EXPECT_EQ(doc["name"], "Loud room");
  EXPECT_EQ(doc["category"], "User");
  EXPECT_EQ(doc["params"]["thresh"], nlohmann::json({{"f32", -30.0}}));
  EXPECT_EQ(doc["params"]["caps"], nlohmann::json({{"string", "mm2"}}));
  EXPECT_EQ(doc["params"]["mix"], nlohmann::json({{"f32", 0.5}}));
  EXPECT_EQ(doc["params"]["trim"], nlohmann::json({{"f32", 0.5}}));  // untouched: the default
  EXPECT_FALSE(doc["params"].contains("os"));  // a session setting, never in a preset
  EXPECT_EQ(doc["params"].size(), 10u);
}

TEST(FuskoRenderPresets, APresetIsAppliedBeforeRendering) {
  TempDir dir;
  write_tone(dir / "in.wav", 44100, 2, 0.2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  // MIX 0 is the dry path: with the latency removed the input comes back.
  write_text(dir / "dry.json", preset_text(R"("mix": {"f32": 0.0})"));
  const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--quiet", "--compensate-latency", "--preset",
                                dir / "dry.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Audio in = read_audio(dir / "in.wav");
  const Audio out = read_audio(dir / "out.wav");
  ASSERT_EQ(out.samples.size(), in.samples.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < in.samples.size(); ++i) worst = std::max(worst, std::abs(out.samples[i] - in.samples[i]));
  EXPECT_LE(worst, 1.0f / 8388608.0f);  // one 24-bit step, as for --set mix=0
}

TEST(FuskoRenderPresets, SetValuesComeOnTopOfThePresetAndMissingOnesAreDefaults) {
  TempDir dir;
  write_tone(dir / "in.wav", 48000, 2, 0.05, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_text(dir / "p.json", preset_text(R"("thresh": {"f32": -12.0}, "feed": {"string": "v5"}, )"
                                         R"("caps": {"string": "sm58"}, "power": {"bool": false})"));
  const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--quiet", "--preset", dir / "p.json", "--set",
                                "feed=v12", "--set", "input=-3", "--save-preset", dir / "after.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto params = nlohmann::json::parse(file_text(dir / "after.json"))["params"];
  EXPECT_EQ(params["thresh"], nlohmann::json({{"f32", -12.0}}));      // from the preset
  EXPECT_EQ(params["feed"], nlohmann::json({{"string", "v12"}}));     // --set wins
  EXPECT_EQ(params["input"], nlohmann::json({{"f32", -3.0}}));        // --set on a value the preset lacks
  EXPECT_EQ(params["caps"], nlohmann::json({{"string", "fe56001"}})); // an unknown capsule leaves it
  EXPECT_EQ(params["micgain"], nlohmann::json({{"f32", 15.0}}));      // lacking: the default
}

TEST(FuskoRenderPresets, BadPresetFilesAreOneLineAndLeaveNoOutput) {
  struct Case {
    const char* fact;
    std::vector<std::string> args;  // "@" stands for the folder
    const char* cause;
    int exit_code;
  };
  const Case cases[] = {
      {"a missing preset file", {"--preset", "@/nope.json"}, "--preset @/nope.json: No such file or directory", 1},
      {"a damaged preset", {"--preset", "@/damaged.json"}, "--preset @/damaged.json: damaged preset: parse error at line 1", 1},
      {"another plug-in's preset", {"--preset", "@/theirs.json"},
       "this preset belongs to another plugin (example.zelk.other)", 1},
      {"a folder given as preset", {"--preset", "@"}, "--preset @: Is a directory", 1},
      {"a preset name that cleans to nothing", {"--save-preset", "@/...json"}, "the preset needs a name", 2},
      {"--preset without a file", {"--preset"}, "--preset needs a file", 2},
  };
  TempDir dir;
  write_tone(dir / "in.wav", 48000, 2, 0.02, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_text(dir / "damaged.json", "{\"format\": ");
  write_text(dir / "theirs.json", R"({"format": "zelk-preset", "format_version": 1, "plugin": "example.zelk.other", )"
                                  R"("name": "t", "params": {}})");
  const auto before = dir.entries();
  const auto expand = [&](std::string s) {
    for (std::size_t at = 0; (at = s.find('@', at)) != std::string::npos; at += dir.path().size()) s.replace(at, 1, dir.path());
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    std::vector<std::string> args = {dir / "in.wav", dir / "out.wav"};
    for (const std::string& a : c.args) args.push_back(expand(a));
    const ToolRun r = run_render(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(expand(c.cause)), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), before);  // no OUT, no preset, no temporary file
  }
}

TEST(FuskoRenderPresets, APresetThatCannotBeWrittenIsReportedAndLeavesNoTemporaryFile) {
  TempDir dir;
  write_tone(dir / "in.wav", 48000, 2, 0.02, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const ToolRun r = run_render({dir / "in.wav", dir / "out.wav", "--quiet", "--save-preset", dir / "no-folder/p.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("--save-preset " + (dir / "no-folder/p.json") + ": writing the file: No such file or directory"),
            std::string::npos)
      << r.err;
  // OUT is complete by then and stays; the preset is what failed.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

}  // namespace
}  // namespace fusko::test
