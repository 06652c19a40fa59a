#pragma once
// Gain staging around the preamp, per capsule (rows) and feed (columns), in
// dB, and the inherent delay of each capsule model in samples at 48 kHz.
#include <array>
#include <cstdint>

namespace fusko::processor {

using GainTable = std::array<std::array<float, 7>, 10>;

// Output makeup.
inline constexpr GainTable output_makeup_db{{
    {24.8f, 11.5f, 14.9f, 11.6f, 10.0f, 8.4f, 10.3f},
    {22.8f, 10.4f, 13.0f, 11.1f, 9.0f, 7.3f, 9.8f},
    {18.9f, 8.0f, 9.4f, 7.5f, 6.5f, 5.5f, 8.5f},
    {15.9f, 3.9f, 4.8f, 2.9f, 1.8f, 1.1f, 6.9f},
    {16.1f, 6.5f, 6.9f, 4.5f, 3.9f, 3.7f, 10.7f},
    {25.4f, 13.4f, 15.4f, 12.8f, 11.8f, 10.9f, 14.5f},
    {25.4f, 15.5f, 16.4f, 14.5f, 13.7f, 13.1f, 17.7f},
    {21.5f, 8.8f, 11.8f, 9.3f, 7.4f, 4.8f, 7.0f},
    {29.9f, 17.7f, 20.2f, 18.4f, 16.4f, 12.9f, 14.8f},
    {37.2f, 26.3f, 26.0f, 20.6f, 18.9f, 17.6f, 33.5f},
}};

// Input attenuation.
inline constexpr GainTable input_attenuation_db{{
    {-12.5f, -10.5f, -12.0f, -11.0f, -10.5f, -10.0f, -9.0f},
    {-11.0f, -10.0f, -11.0f, -11.0f, -10.0f, -9.5f, -9.0f},
    {-3.0f, -3.0f, -3.0f, -3.0f, -3.0f, -3.0f, -3.0f},
    {-12.5f, -10.0f, -10.5f, -11.0f, -10.5f, -10.0f, -9.0f},
    {-9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f},
    {-10.0f, -9.0f, -9.5f, -9.0f, -9.0f, -9.0f, -9.0f},
    {-9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f},
    {-12.5f, -11.5f, -12.5f, -12.0f, -11.5f, -10.5f, -10.0f},
    {-11.5f, -11.0f, -11.5f, -11.5f, -11.0f, -9.5f, -9.0f},
    {-11.0f, -11.0f, -11.0f, -11.0f, -11.0f, -11.0f, -11.0f},
}};

inline constexpr std::array<std::uint8_t, 10> capsule_delay_48k{5, 3, 0, 3, 4, 2, 2, 2, 2, 1};

}  // namespace fusko::processor
