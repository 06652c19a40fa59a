#include "golden_signals.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <numbers>

namespace fusko::golden {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

// Raised-cosine edge: 0 at t <= 0, 1 at t >= width.
double edge(double t, double width) {
  if (t <= 0.0) return 0.0;
  if (t >= width) return 1.0;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * t / width);
}

// Bursts of 1 kHz (left) and 1.5 kHz (right) at -6, -20 and -6 dBFS with
// silence between: deep gain reduction, release, and a second attack.
double burst_sample(double t, double freq) {
  struct Burst {
    double start, length, amplitude;
  };
  constexpr Burst bursts[] = {{0.03, 0.30, 0.5}, {0.45, 0.20, 0.1}, {0.75, 0.20, 0.5}};
  double v = 0.0;
  for (const Burst& b : bursts) {
    const double env = edge(t - b.start, 0.003) * edge(b.start + b.length - t, 0.003);
    v += b.amplitude * env * std::sin(two_pi * freq * t);
  }
  return v;
}

// A 220 Hz (left) / 330 Hz (right) tone with two overtones starting near full
// scale and decaying by 60 dB in a second: it crosses every threshold setting.
double decay_sample(double t, double freq) {
  const double env = edge(t, 0.002) * 0.9 * std::exp(-t * 6.9);
  return env * (0.7 * std::sin(two_pi * freq * t) + 0.2 * std::sin(two_pi * 2.0 * freq * t + 0.3) +
                0.1 * std::sin(two_pi * 3.0 * freq * t + 0.7));
}

}  // namespace

std::optional<Recording> read_recording(const char* path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr) return std::nullopt;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  if (got != info.frames) return std::nullopt;
  Recording r;
  r.sample_rate = info.samplerate;
  r.samples.resize(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < r.samples.size(); ++i)
    r.samples[i] = frames[i * static_cast<std::size_t>(info.channels)];  // first channel
  return r;
}

// Windowed-sinc (Lanczos, 16 zero crossings each side) resampling to out_rate;
// the cut-off follows the lower of the two rates so nothing folds back. The
// rates are whole numbers, so an output frame's position in the input is an
// exact fraction and its weights repeat with the fraction: computed once per
// phase.
std::vector<float> resample(const Recording& r, long out_rate, std::size_t out_frames) {
  constexpr int half_width = 16;
  std::vector<float> out(out_frames, 0.0f);
  const long in_rate = r.sample_rate;
  if (in_rate == out_rate) {
    for (std::size_t n = 0; n < out_frames && n < r.samples.size(); ++n) out[n] = static_cast<float>(r.samples[n]);
    return out;
  }
  const long g = std::gcd(in_rate, out_rate);
  const long up = out_rate / g, down = in_rate / g;  // output frame n sits at input n * down / up
  const double cut = std::min(1.0, static_cast<double>(out_rate) / static_cast<double>(in_rate));
  const long reach = static_cast<long>(std::ceil(half_width / cut));
  const auto taps = static_cast<std::size_t>(2 * reach);
  std::vector<double> weights(static_cast<std::size_t>(up) * taps);
  for (long phase = 0; phase < up; ++phase)
    for (std::size_t j = 0; j < taps; ++j) {
      // tap j is input frame centre - reach + 1 + j
      const double x = (static_cast<double>(phase) / static_cast<double>(up) + static_cast<double>(reach - 1) -
                        static_cast<double>(j)) * cut;
      weights[static_cast<std::size_t>(phase) * taps + j] =
          std::abs(x) >= half_width ? 0.0 : cut * sinc(x) * sinc(x / half_width);
    }
  const auto n_in = static_cast<long>(r.samples.size());
  for (std::size_t n = 0; n < out_frames; ++n) {
    const long pos = static_cast<long>(n) * down;
    const long centre = pos / up;
    const double* w = &weights[static_cast<std::size_t>(pos % up) * taps];
    double acc = 0.0;
    for (std::size_t j = 0; j < taps; ++j) {
      const long k = centre - reach + 1 + static_cast<long>(j);
      if (k >= 0 && k < n_in) acc += r.samples[static_cast<std::size_t>(k)] * w[j];
    }
    out[n] = static_cast<float>(acc);
  }
  return out;
}

const char* signal_name(Signal s) noexcept {
  switch (s) {
    case Signal::speech:
      return "speech";
    case Signal::sine_burst:
      return "sine-burst";
    case Signal::decaying_tone:
      return "decaying-tone";
  }
  return "?";
}

SignalResult make_signal(Signal s, double sample_rate, double seconds) {
  const auto frames = static_cast<std::size_t>(std::llround(seconds * sample_rate));
  StereoSignal out;
  if (s == Signal::speech) {
    const auto left = read_recording(speech_left_file);
    if (!left) return {std::nullopt, std::string("cannot read ") + speech_left_file};
    const auto right = read_recording(speech_right_file);
    if (!right) return {std::nullopt, std::string("cannot read ") + speech_right_file};
    out.left = resample(*left, std::lround(sample_rate), frames);
    out.right = resample(*right, std::lround(sample_rate), frames);
    return {std::move(out), {}};
  }
  out.left.resize(frames);
  out.right.resize(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / sample_rate;
    const bool burst = s == Signal::sine_burst;
    out.left[n] = static_cast<float>(burst ? burst_sample(t, 1000.0) : decay_sample(t, 220.0));
    out.right[n] = static_cast<float>(burst ? burst_sample(t, 1500.0) : decay_sample(t, 330.0));
  }
  return {std::move(out), {}};
}

}  // namespace fusko::golden
