#pragma once
// CapsuleFilter: the acoustic response of a capsule (diaphragm resonances,
// cavities, the inset's low end) as a cascade of six biquad sections in single
// precision, normalised to unity gain at 1 kHz when it is built.
#include <array>
#include <cstddef>
#include <cstdint>

namespace fusko::devices {

enum class SectionType : std::uint8_t {
  identity,
  peak,
  low_pass,
  high_pass2,  // second order
  high_pass1,  // first order
  low_shelf,
  high_shelf,
};

// One section's design: corner f0 (Hz), quality Q (peaks, low- and high-pass
// of second order) and amplitude factor A = 10^(G/40) (peaks and shelves).
struct SectionSpec {
  SectionType type = SectionType::identity;
  float f0 = 0.0f;
  float q = 0.0f;
  float a = 1.0f;
};

// Coefficients normalised by a0, then the two states of the transposed
// direct form II.
struct BiquadSection {
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
  float s1 = 0.0f;
  float s2 = 0.0f;

  float process(float v) noexcept {
    const float y = b0 * v + s1;
    s1 = b1 * v - a1 * y + s2;
    s2 = b2 * v - a2 * y;
    return y;
  }
};

inline constexpr std::size_t capsule_section_count = 6;
using CapsuleSections = std::array<SectionSpec, capsule_section_count>;

// Corner frequencies are limited to this fraction of the rate.
inline constexpr double corner_limit_fraction = 0.45;

// Coefficients of one section at a sample rate (Hz); the states are zero.
[[nodiscard]] BiquadSection design_section(const SectionSpec& definition, double rate) noexcept;

// The six sections of a capsule in processing order (index < capsule_count).
[[nodiscard]] const CapsuleSections& capsule_sections(std::size_t capsule) noexcept;

enum class FilterBuild : std::uint8_t {
  normalised,
  // The rate is too low for the 1 kHz measurement; the gain is left at 1.
  measurement_failed,
};

class CapsuleFilter {
public:
  // Six identity sections with gain 1.
  CapsuleFilter() noexcept = default;

  // Designs the capsule's sections at the rate, then measures the cascade's
  // amplitude at 1 kHz and stores its inverse as the gain. The running states
  // are left as they are.
  FilterBuild build(std::size_t capsule, double rate) noexcept;

  // One sample through the cascade, times the gain.
  float process(float v) noexcept {
    for (BiquadSection& s : sections_) v = s.process(v);
    return v * gain_;
  }

  void clear_states() noexcept;

  [[nodiscard]] float gain() const noexcept { return gain_; }
  [[nodiscard]] const std::array<BiquadSection, capsule_section_count>& sections() const noexcept {
    return sections_;
  }

private:
  std::array<BiquadSection, capsule_section_count> sections_{};
  float gain_ = 1.0f;
};

}  // namespace fusko::devices
