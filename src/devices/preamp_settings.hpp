#pragma once
// The settings record the processor hands to each preamp channel. The
// defaults are what the processor supplies; trim, supply and capsule start at
// the plug-in's parameter defaults ("60 V / 40 mA", "4 FE 560 01", 0.5).
#include <cstdint>

namespace fusko::devices {

struct PreampSettings {
  double stage_supply = 13.0;   // Vb, volts
  double trim = 0.5;            // collector load fraction, used clamped to [0, 1] (NaN as 0)
  std::uint8_t supply = 4;      // capsule supply index 0 … 6 (outside the list: 0)
  std::uint8_t reserved0 = 0;
  float granule_fill = 2.0f;
  float capsule_angle = 0.0f;   // degrees
  float reference_level = 104.0f;  // dB SPL of a full-scale sample
  float exponent_scale = 1.0f;
  float push_pull_asymmetry = 0.03f;
  std::uint8_t capsule = 5;     // capsule index 0 … 9 (outside the list: 0)
  std::uint8_t reserved1 = 0;
  std::uint8_t reserved2 = 0;

  friend bool operator==(const PreampSettings&, const PreampSettings&) = default;
};

}  // namespace fusko::devices
