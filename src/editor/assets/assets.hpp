#pragma once
// The editor's embedded assets: the panel artwork at three scales and the
// display font (with the licence it ships under). All bytes live in the
// module's read-only data; the artwork as PNG files, decoded when the editor
// needs one.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace fusko::editor::assets {

// The panel at 100 %: one bitmap pixel per point at the default window size.
inline constexpr int panel_width = 1304;
inline constexpr int panel_height = 368;

struct PanelArt {
  int percent;  // 100, 150 or 200
  int width, height;
  std::span<const unsigned char> png;
};

// Smallest first.
std::span<const PanelArt> panel_artwork() noexcept;
// The smallest bitmap at least as wide as the panel drawn width pixels wide
// (the largest when none is).
const PanelArt& panel_art_for(float width) noexcept;

struct Bitmap {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // red, green, blue, alpha; alpha 255 everywhere
};
// The decoded image with its grain; nothing when the stored file does not
// decode to the size it claims.
std::optional<Bitmap> decode(const PanelArt& art);

// The display font's TrueType file (Kalam Bold).
std::span<const unsigned char> display_font() noexcept;
std::string_view display_font_licence() noexcept;

}  // namespace fusko::editor::assets
