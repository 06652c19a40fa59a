#include "fusko_measure/signals.hpp"

#include <cmath>
#include <numbers>

namespace fusko::measure {

SteppedSine stepped_sine(const std::vector<Step>& steps, std::size_t lead_in, double rate) {
  SteppedSine s;
  std::size_t total = lead_in;
  for (const Step& st : steps) total += st.frames;
  s.samples.assign(total, 0.0f);
  std::size_t at = lead_in;
  double phase = 0.0;  // in periods, kept in [0, 1) so long signals stay exact
  for (const Step& st : steps) {
    s.starts.push_back(at);
    const double advance = st.frequency / rate;
    for (std::size_t i = 0; i < st.frames; ++i) {
      s.samples[at + i] = static_cast<float>(st.amplitude * std::sin(2.0 * std::numbers::pi * phase));
      phase += advance;
      phase -= std::floor(phase);
    }
    at += st.frames;
  }
  return s;
}

std::size_t whole_periods(double frequency, double min_seconds, double rate) {
  const double periods = std::ceil(min_seconds * frequency);
  return static_cast<std::size_t>(std::llround(periods * rate / frequency));
}

double amplitude_at(const float* x, std::size_t n, double frequency, double rate) {
  double re = 0.0, im = 0.0;
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  for (std::size_t k = 0; k < n; ++k) {
    const double a = w * static_cast<double>(k);
    re += static_cast<double>(x[k]) * std::cos(a);
    im += static_cast<double>(x[k]) * std::sin(a);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(n);
}

std::vector<float> sine(double frequency, double amplitude, std::size_t n, double rate, double phase) {
  std::vector<float> s(n);
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  for (std::size_t k = 0; k < n; ++k) s[k] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(k) + phase));
  return s;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }
double from_db(double decibels) { return std::pow(10.0, decibels / 20.0); }

}  // namespace fusko::measure
