#pragma once
// The panel's grain: every pixel lightened or darkened by -3 to +3 levels
// from a seeded sequence, so the print reads as a texture on every element
// alike. Added after the stored image is decoded rather than stored with it:
// noise does not compress.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fusko::editor::assets {

// rgba: pixel_count pixels of red, green, blue, alpha; alpha is left alone.
inline void add_panel_grain(unsigned char* rgba, std::size_t pixel_count) noexcept {
  std::uint32_t state = 0x9e3779b9u;
  for (std::size_t i = 0; i < pixel_count; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int d = static_cast<int>(state % 7) - 3;
    unsigned char* p = rgba + i * 4;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::clamp(p[c] + d, 0, 255));
  }
}

}  // namespace fusko::editor::assets
