#include "recording.hpp"

#include <array>
#include <cmath>

#include "golden_signals.hpp"

namespace fusko::bench {

namespace {

constexpr std::array<const char*, 9> files = {
    "Front_Center", "Front_Left", "Front_Right", "Noise",    "Rear_Center",
    "Rear_Left",    "Rear_Right", "Side_Left",   "Side_Right"};

}  // namespace

RecordingResult voice_recording(double sample_rate, double seconds) {
  std::array<std::vector<float>, files.size()> parts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = std::string("/usr/share/sounds/alsa/") + files[i] + ".wav";
    const auto r = golden::read_recording(path.c_str());
    if (!r || r->sample_rate <= 0) return {std::nullopt, "cannot read " + path + " (alsa-utils)"};
    const auto frames = static_cast<std::size_t>(std::llround(static_cast<double>(r->samples.size()) * sample_rate /
                                                              static_cast<double>(r->sample_rate)));
    parts[i] = golden::resample(*r, std::lround(sample_rate), frames);
  }
  StereoRecording out;
  out.sample_rate = sample_rate;
  const auto wanted = static_cast<std::size_t>(std::llround(seconds * sample_rate));
  out.left.reserve(wanted);
  out.right.reserve(wanted);
  auto fill = [&](std::vector<float>& channel, std::size_t rotation) {
    for (std::size_t k = 0; channel.size() < wanted; ++k) {
      const std::vector<float>& p = parts[(k + rotation) % parts.size()];
      for (std::size_t i = 0; i < p.size() && channel.size() < wanted; ++i) channel.push_back(p[i]);
    }
  };
  fill(out.left, 0);
  fill(out.right, 4);
  return {std::move(out), {}};
}

}  // namespace fusko::bench
