#pragma once
// Test signals and what is read from them: stepped sines, a sine's amplitude
// at one frequency over a stretch of samples, decibels.
#include <cstddef>
#include <vector>

namespace fusko::measure {

// One held stretch of a stepped sine: frequency (Hz), peak amplitude (1.0 is
// 0 dBFS) and length in frames; the last measured frames are read.
struct Step {
  double frequency;
  double amplitude;
  std::size_t frames;
  std::size_t measured;
};

struct SteppedSine {
  std::vector<float> samples;
  std::vector<std::size_t> starts;  // first frame of each step
};

// Phase-continuous across the steps, after lead_in frames of silence.
SteppedSine stepped_sine(const std::vector<Step>& steps, std::size_t lead_in, double rate);

// Frames that hold a whole number of periods of frequency, at least
// min_seconds long.
std::size_t whole_periods(double frequency, double min_seconds, double rate);

// The peak amplitude of the component at frequency in x[0, n) (a single DFT
// bin; exact when n holds whole periods).
double amplitude_at(const float* x, std::size_t n, double frequency, double rate);

// A sine of one frequency and amplitude, n frames long, starting at phase
// (radians).
std::vector<float> sine(double frequency, double amplitude, std::size_t n, double rate, double phase = 0.0);

double db(double ratio);
double from_db(double decibels);

}  // namespace fusko::measure
