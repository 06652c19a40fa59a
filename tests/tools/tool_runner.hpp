#pragma once
// Test fixtures for fusko-render: a temporary folder, generated audio files,
// and the tool run as a subprocess with an argument vector (no shell).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fusko::test {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Every entry's name, dot files included, sorted.
  std::vector<std::string> entries() const;

private:
  std::string path_;
};

struct ToolRun {
  int exit_code = -1;  // 128 + signal number when killed by one
  std::string out;
  std::string err;
};

// Runs fusko-render with --plugin set to the built module; its output and
// error streams go to files outside the folder under test.
ToolRun run_render(const std::vector<std::string>& args);
// Starts it and returns at once; finish with wait_render.
pid_t start_render(const std::vector<std::string>& args);
ToolRun wait_render(pid_t pid);

struct Audio {
  int sample_rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<float> samples;  // interleaved
  std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
  float at(std::size_t frame, int channel) const { return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)]; }
};

// sample(frame, channel) gives each value.
void write_audio(const std::string& path, int sample_rate, int channels, std::size_t frames, int sf_format,
                 const std::function<double(std::size_t, int)>& sample);
// A quiet two-tone test signal (440 Hz left, 660 Hz right, 0.3 peak).
void write_tone(const std::string& path, int sample_rate, int channels, double seconds, int sf_format);
Audio read_audio(const std::string& path);

}  // namespace fusko::test
