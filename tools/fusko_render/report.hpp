#pragma once
// What fusko-render tells the user: levels in dBFS, the latency, the one-line
// report and a progress bar on a terminal.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <optional>
#include <string>

namespace fusko::render {

// Peak and RMS over both channels of everything added.
class LevelStats {
public:
  void add(const float* left, const float* right, std::size_t frames) noexcept;
  double peak() const noexcept { return peak_; }
  double rms() const noexcept;
  std::uint64_t non_finite() const noexcept { return non_finite_; }

private:
  double peak_ = 0.0;
  double sum_squares_ = 0.0;
  std::uint64_t samples_ = 0;
  std::uint64_t non_finite_ = 0;
};

// "-6.02 dBFS"; "-inf dBFS" for silence.
std::string dbfs_text(double linear);

struct RenderFigures {
  LevelStats in;
  LevelStats out;
  std::uint64_t input_frames = 0;
  int sample_rate = 0;
  double wall_seconds = 0.0;
  // The deepest gain reduction the plug-in metered over the render (dB, 0 or
  // below), and the largest lamp current (mA); absent when it has no meters.
  std::optional<float> deepest_gain_reduction_db;
  std::optional<float> brightest_lamp_ma;
};

std::string latency_line(std::uint32_t latency, int sample_rate, bool compensated);
std::string report_line(const RenderFigures& f);
// "deepest gain reduction: -6.31 dB (lamp up to 10.9 mA)"; empty without meters.
std::string gain_reduction_line(const RenderFigures& f);

// Draws only on a terminal and only once a render has run for half a second,
// so short renders and redirected output stay clean.
class ProgressBar {
public:
  ProgressBar(std::uint64_t total_frames, int sample_rate, bool enabled) noexcept;
  ~ProgressBar() { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  void update(std::uint64_t done_frames) noexcept;
  void finish() noexcept;  // erases the bar

private:
  using Clock = std::chrono::steady_clock;
  std::uint64_t total_;
  double sample_rate_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace fusko::render
