#pragma once
// The editor's embedded assets: the panel bitmap and the display font (with
// the licence it ships under). All bytes live in the module's read-only data.
#include <cstddef>
#include <span>
#include <string_view>

namespace fusko::editor::assets {

inline constexpr int panel_width = 1304;
inline constexpr int panel_height = 368;

// panel_width x panel_height pixels, red, green, blue, alpha; alpha 255 everywhere.
std::span<const unsigned char> panel_bitmap() noexcept;
// The display font's TrueType file (Kalam Bold).
std::span<const unsigned char> display_font() noexcept;
std::string_view display_font_licence() noexcept;

}  // namespace fusko::editor::assets
