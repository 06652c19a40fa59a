#pragma once
// What is kept of a golden render: the SHA-256 of the exact output samples
// (to recognise a bit-identical render), an excerpt of the samples and the
// RMS and peak of every block (to measure how far a different one moved).
// Stored as a small text file; floats are written with 9 significant
// digits, which reads back to the same float.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "golden_signals.hpp"

namespace fusko::golden {

inline constexpr std::uint32_t excerpt_points = 1500;  // frames kept per render, evenly spread
inline constexpr std::uint32_t envelope_block = 512;   // frames per RMS/peak block

// How a render differs from its golden fingerprint.
struct Difference {
  bool identical = false;           // same output digest
  bool same_input = false;          // same input digest (else the comparison means little)
  bool same_length = false;
  double max_excerpt_abs = 0.0;     // largest |now - golden| at the excerpt frames
  double max_rms_db = 0.0;          // largest |block RMS ratio| in dB over blocks above rms_floor
  double max_rms_abs = 0.0;         // largest |RMS difference| over blocks below it
  double residual_db = -300.0;      // RMS of the difference over RMS of the golden excerpt, dB
  double max_peak_abs = 0.0;        // largest |block peak difference|
};

struct Fingerprint {
  std::string name;
  std::uint32_t frames = 0;
  std::string output_sha256;  // of the interleaved L R floats, little-endian
  std::string input_sha256;   // of the input the same way (and the sidechain after it)
  std::uint32_t stride = 1;   // excerpt frame k is output frame k * stride
  std::vector<float> excerpt;  // L R interleaved
  std::vector<float> rms;      // per block, L R interleaved
  std::vector<float> peak;     // per block, L R interleaved
  // How far the same reference sources, built with only their rounding
  // changed, rendered this case from the fingerprint: the size of change
  // that carries no meaning (see Difference). Absent when not measured.
  std::optional<Difference> rounding;
};

std::string sha256_of(const StereoSignal& s, const StereoSignal* after = nullptr);

Fingerprint fingerprint(std::string name, const StereoSignal& in, const StereoSignal* sidechain,
                        const StereoSignal& out);

// source: a line saying where the render came from (kept as a comment).
std::string to_text(const Fingerprint& f, std::string_view source);
std::optional<Fingerprint> from_text(std::string_view text);

// Block RMS below this (-60 dBFS) is compared in absolute terms: the ratio of
// two quiet values (a release tail, the gap between bursts) swings by
// decibels when an attack starts a sample earlier, and says nothing audible.
inline constexpr double rms_floor = 1e-3;

Difference compare(const Fingerprint& golden, const Fingerprint& now);

}  // namespace fusko::golden
