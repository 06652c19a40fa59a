#pragma once
// The panel's assets inside one GUI context: the bitmap as the texture
// "carbon-fusko-panel" (the stored scale that is sharp at the panel's size on
// screen) and the display font "kalam", baked at every size the editor draws
// it for the current panel scale. Installed on the first frame of a context,
// kept for its life, changed when the scale does. Needs the context and its
// OpenGL context current.
#include <imgui.h>

#include <array>

namespace fusko::editor {

inline constexpr const char* panel_texture_name = "carbon-fusko-panel";
inline constexpr const char* display_font_name = "kalam";

// The heights (in panel units) at which the editor draws the display font.
inline constexpr std::array<float, 9> display_text_sizes{2.2f, 2.3f, 2.4f, 2.5f, 2.6f, 2.8f, 3.0f, 3.2f, 5.0f};

class PanelAssets {
public:
  // Before the frame's NewFrame. s: points per panel unit; bar: the top bar's
  // scale (1 at 100 %). Uploads the bitmap for the panel's width on screen,
  // and bakes the fonts again when either scale has moved.
  void prepare(float s, float bar);
  // Frees the texture; the toolkit's renderer frees the font texture.
  void release() noexcept;

  ImTextureID panel_texture() const noexcept;
  // The scale of the bitmap in use, in percent (0 before the first frame).
  int bitmap_percent() const noexcept { return bitmap_percent_; }
  // Any baked display font (null before the first frame).
  ImFont* font() const noexcept { return fonts_[0]; }
  // The display font baked nearest to a height of size points.
  ImFont* pick(float size) const noexcept;

private:
  void upload_bitmap(float s);
  void bake_fonts(float s, float bar);

  unsigned texture_ = 0;
  int bitmap_percent_ = 0;
  float baked_s_ = 0.0f;
  float baked_bar_ = 0.0f;
  std::array<ImFont*, display_text_sizes.size()> fonts_{};
};

}  // namespace fusko::editor
