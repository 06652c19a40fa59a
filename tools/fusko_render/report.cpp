#include "fusko_render/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fusko::render {

void LevelStats::add(const float* left, const float* right, std::size_t frames) noexcept {
  // Four running sums break the add-to-add dependency; the test keeps one
  // NaN or infinity from hiding every other sample's level.
  for (const float* ch : {left, right}) {
    double sum[4] = {};
    double peak[4] = {};
    std::uint64_t bad = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double x = ch[i];
      const bool finite = std::isfinite(x);
      bad += finite ? 0 : 1;
      const double v = finite ? x : 0.0;
      sum[i & 3] += v * v;
      peak[i & 3] = std::max(peak[i & 3], std::abs(v));
    }
    sum_squares_ += (sum[0] + sum[1]) + (sum[2] + sum[3]);
    peak_ = std::max({peak_, peak[0], peak[1], peak[2], peak[3]});
    non_finite_ += bad;
  }
  samples_ += 2 * frames;
}

double LevelStats::rms() const noexcept {
  return samples_ > 0 ? std::sqrt(sum_squares_ / static_cast<double>(samples_)) : 0.0;
}

std::string dbfs_text(double linear) {
  if (!(linear > 0.0)) return "-inf dBFS";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f dBFS", 20.0 * std::log10(linear));
  return buf;
}

std::string latency_line(std::uint32_t latency, int sample_rate, bool compensated) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "latency: %u samples (%.2f ms at %d Hz), %s", latency,
                1000.0 * latency / sample_rate, sample_rate,
                compensated ? "compensated" : "not compensated (see --compensate-latency)");
  return buf;
}

std::string report_line(const RenderFigures& f) {
  const double audio_seconds = static_cast<double>(f.input_frames) / f.sample_rate;
  const double factor = f.wall_seconds > 0.0 ? audio_seconds / f.wall_seconds : 0.0;
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "in: peak %s, RMS %s | out: peak %s, RMS %s | %.2f s of audio in %.2f s, real-time factor %.1f",
                dbfs_text(f.in.peak()).c_str(), dbfs_text(f.in.rms()).c_str(), dbfs_text(f.out.peak()).c_str(),
                dbfs_text(f.out.rms()).c_str(), audio_seconds, f.wall_seconds, factor);
  std::string line = buf;
  if (f.out.non_finite() > 0) line += " | " + std::to_string(f.out.non_finite()) + " non-finite output samples";
  return line;
}

std::string gain_reduction_line(const RenderFigures& f) {
  if (!f.deepest_gain_reduction_db) return "";
  char buf[96];
  std::snprintf(buf, sizeof buf, "deepest gain reduction: %.2f dB (lamp up to %.1f mA)",
                static_cast<double>(*f.deepest_gain_reduction_db), static_cast<double>(f.brightest_lamp_ma.value_or(0.0f)));
  return buf;
}

ProgressBar::ProgressBar(std::uint64_t total_frames, int sample_rate, bool enabled) noexcept
    : total_(total_frames),
      sample_rate_(sample_rate),
      enabled_(enabled && total_frames > 0 && sample_rate > 0),
      start_(Clock::now()),
      last_(start_) {}

void ProgressBar::update(std::uint64_t done_frames) noexcept {
  if (!enabled_) return;
  const auto now = Clock::now();
  if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  constexpr int width = 40;
  const double frac = std::min(1.0, static_cast<double>(done_frames) / static_cast<double>(total_));
  const int filled = static_cast<int>(frac * width);
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '-';
  bar[width] = '\0';
  std::fprintf(stderr, "\r[%s] %3d %%  %.1f of %.1f s", bar, static_cast<int>(frac * 100.0),
               static_cast<double>(done_frames) / sample_rate_, static_cast<double>(total_) / sample_rate_);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::finish() noexcept {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace fusko::render
