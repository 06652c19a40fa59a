#include "editor/panel/panel_assets.hpp"

#include <GL/gl.h>
#include <imgui_impl_opengl3.h>

#include <cmath>
#include <cstring>

#include "editor/assets/assets.hpp"

namespace fusko::editor {

namespace {

// Latin-1, general punctuation (dashes, ellipsis, bullets) and the minus sign.
constexpr ImWchar glyph_ranges[] = {0x0020, 0x00ff, 0x2010, 0x2027, 0x2212, 0x2212, 0};

ImFont* add_display_font(ImFontAtlas& atlas, float pixels) {
  const auto font = assets::display_font();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes live in the module
  config.OversampleH = 3;
  config.OversampleV = 1;
  std::strncpy(config.Name, display_font_name, sizeof config.Name - 1);
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(font.data()), static_cast<int>(font.size()), pixels,
                                    &config, glyph_ranges);
}

// The toolkit's own face has Latin-1 only: names with other Latin letters,
// dashes and the ellipsis take those glyphs from the display font.
constexpr ImWchar merged_ranges[] = {0x0100, 0x024f, 0x2010, 0x2027, 0x2212, 0x2212, 0};

void add_widget_font(ImFontAtlas& atlas) {
  constexpr float standard_pixels = 13.0f;  // the toolkit's own face, ProggyClean
  ImFontConfig standard;
  standard.SizePixels = standard_pixels;
  atlas.AddFontDefault(&standard);
  const auto font = assets::display_font();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.MergeMode = true;
  config.OversampleH = 3;
  config.GlyphOffset = ImVec2(0.0f, 1.0f);  // onto the pixel face's baseline
  atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(font.data()), static_cast<int>(font.size()),
                             standard_pixels, &config, merged_ranges);
}

}  // namespace

void PanelAssets::prepare(float s) {
  if (texture_ == 0) {
    const auto pixels = assets::panel_bitmap();
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, assets::panel_width, assets::panel_height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.data());
    texture_ = t;
  }
  // A tenth off is still crisp; beyond that the glyphs are baked again.
  const bool near = baked_s_ > 0.0f && std::fabs(s / baked_s_ - 1.0f) < 0.1f;
  if (near || !(s > 0.0f)) return;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const bool rebuild = font_ != nullptr;
  atlas.Clear();
  add_widget_font(atlas);  // the toolkit's own face for its standard widgets
  font_ = add_display_font(atlas, std::fmax(3.0f * s, 6.0f));
  large_ = add_display_font(atlas, std::fmax(5.0f * s, 10.0f));
  baked_s_ = s;
  if (rebuild) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
}

void PanelAssets::release() noexcept {
  if (texture_ != 0) {
    const GLuint t = texture_;
    glDeleteTextures(1, &t);
  }
  texture_ = 0;
  baked_s_ = 0.0f;
  font_ = large_ = nullptr;
}

ImTextureID PanelAssets::panel_texture() const noexcept {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture_));
}

}  // namespace fusko::editor
