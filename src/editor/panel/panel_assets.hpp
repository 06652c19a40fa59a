#pragma once
// The panel's assets inside one GUI context: the bitmap as the texture
// "carbon-fusko-panel" and the display font "kalam", baked for the current
// panel scale. Installed on the first frame of a context, kept for its life.
// Needs the context and its OpenGL context current.
#include <imgui.h>

namespace fusko::editor {

inline constexpr const char* panel_texture_name = "carbon-fusko-panel";
inline constexpr const char* display_font_name = "kalam";

class PanelAssets {
public:
  // Before the frame's NewFrame: uploads the texture once and (re)bakes the
  // font when the scale has moved far from the one it was baked for.
  void prepare(float s);
  // Frees the texture; the toolkit's renderer frees the font texture.
  void release() noexcept;

  ImTextureID panel_texture() const noexcept;
  // Baked at 3 points per panel unit's worth of text (tags and labels); draw
  // other sizes by passing the size to the draw call.
  ImFont* font() const noexcept { return font_; }
  ImFont* large_font() const noexcept { return large_; }
  ImFont* pick(float size) const noexcept { return size > 4.0f * baked_s_ && large_ ? large_ : font_; }

private:
  unsigned texture_ = 0;
  float baked_s_ = 0.0f;
  ImFont* font_ = nullptr;
  ImFont* large_ = nullptr;
};

}  // namespace fusko::editor
