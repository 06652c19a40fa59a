#pragma once
// The input signals of the golden renders: a speech recording resampled to the
// render's rate and two test tones, generated the same way on every build so
// that a changed render always means a changed plug-in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fusko::golden {

struct StereoSignal {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t frames() const noexcept { return static_cast<std::uint32_t>(left.size()); }
};

enum class Signal {
  speech,         // two different voice recordings, one per channel
  sine_burst,     // tone bursts with silence between: attack and release
  decaying_tone,  // a loud harmonic tone dying away through the threshold
};

const char* signal_name(Signal s) noexcept;

// The recordings the speech signal is made of (shipped by alsa-utils).
inline constexpr const char* speech_left_file = "/usr/share/sounds/alsa/Front_Left.wav";
inline constexpr const char* speech_right_file = "/usr/share/sounds/alsa/Front_Right.wav";

struct SignalResult {
  std::optional<StereoSignal> signal;
  std::string error;  // when there is no signal: which file could not be read
};

// A recording's first channel as doubles, and its rate; nothing when it
// cannot be read.
struct Recording {
  std::vector<double> samples;
  long sample_rate = 0;
};
std::optional<Recording> read_recording(const char* path);

// Windowed-sinc resampling of a recording to out_rate, out_frames long
// (silence past its end).
std::vector<float> resample(const Recording& r, long out_rate, std::size_t out_frames);

// seconds long at sample_rate; the speech is cut or padded with silence to it.
SignalResult make_signal(Signal s, double sample_rate, double seconds);

}  // namespace fusko::golden
