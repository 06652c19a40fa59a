#pragma once
// The harness's program material: the nine short voice recordings Debian's
// alsa-utils ships, one after another (a different order on the right), at
// the rate under test and looped to the length asked for.
#include <optional>
#include <string>
#include <vector>

namespace fusko::bench {

struct StereoRecording {
  std::vector<float> left, right;
  double sample_rate = 0.0;
  std::size_t frames() const noexcept { return left.size(); }
  double seconds() const noexcept { return static_cast<double>(left.size()) / sample_rate; }
};

struct RecordingResult {
  std::optional<StereoRecording> recording;
  std::string error;
};

RecordingResult voice_recording(double sample_rate, double seconds);

}  // namespace fusko::bench
