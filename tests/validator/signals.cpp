#include "signals.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fusko::test::validator {

const char* signal_name(Signal s) noexcept {
  switch (s) {
    case Signal::random_full_scale: return "random audio at full scale";
    case Signal::silence: return "silence";
    case Signal::subnormal: return "subnormal input";
    case Signal::square_full_scale: return "full-scale square wave";
    case Signal::square_plus_minus_8: return "square wave of +-8";
  }
  return "?";
}

Planes make_signal(Signal s, double rate, std::size_t frames, std::uint32_t seed) {
  Planes p;
  p.l.assign(frames, 0.0f);
  p.r.assign(frames, 0.0f);
  Rng rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  // 100 Hz left, 1 kHz right: one slow, one fast edge pattern.
  const auto period_l = static_cast<std::size_t>(std::max(2.0, rate / 100.0));
  const auto period_r = static_cast<std::size_t>(std::max(2.0, rate / 1000.0));
  const float tiny = std::numeric_limits<float>::denorm_min() * 1000.0f;  // about 1.4e-42
  for (std::size_t i = 0; i < frames; ++i) {
    switch (s) {
      case Signal::random_full_scale:
        p.l[i] = uniform(rng);
        p.r[i] = uniform(rng);
        break;
      case Signal::silence: break;
      case Signal::subnormal:
        p.l[i] = (i % 2 == 0) ? tiny : -tiny;
        p.r[i] = std::numeric_limits<float>::denorm_min() * static_cast<float>(1 + i % 7);
        break;
      case Signal::square_full_scale:
        p.l[i] = (i % period_l) < period_l / 2 ? 1.0f : -1.0f;
        p.r[i] = (i % period_r) < period_r / 2 ? 1.0f : -1.0f;
        break;
      case Signal::square_plus_minus_8:
        p.l[i] = (i % period_l) < period_l / 2 ? 8.0f : -8.0f;
        p.r[i] = (i % period_r) < period_r / 2 ? -8.0f : 8.0f;
        break;
    }
  }
  return p;
}

void inspect(const float* samples, std::size_t n, OutputReport& report) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = samples[i];
    if (!std::isfinite(v)) {
      ++report.non_finite;
      continue;
    }
    if (std::fpclassify(v) == FP_SUBNORMAL) ++report.subnormal;
    report.peak = std::max(report.peak, std::fabs(v));
  }
}

OutputReport inspect(const Planes& p) noexcept {
  OutputReport r;
  inspect(p.l.data(), p.frames(), r);
  inspect(p.r.data(), p.frames(), r);
  return r;
}

float peak_of(const Planes& p) noexcept {
  float m = 0.0f;
  for (std::size_t i = 0; i < p.frames(); ++i) m = std::max({m, std::fabs(p.l[i]), std::fabs(p.r[i])});
  return m;
}

std::string OutputReport::describe() const {
  return std::to_string(non_finite) + " non-finite, " + std::to_string(subnormal) + " subnormal, peak " +
         std::to_string(peak);
}

}  // namespace fusko::test::validator
