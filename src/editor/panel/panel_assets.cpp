#include "editor/panel/panel_assets.hpp"

#include <GL/gl.h>
#include <imgui_impl_opengl3.h>

#include <cmath>
#include <cstring>

#include "editor/assets/assets.hpp"
#include "editor/panel/panel_layout.hpp"

namespace fusko::editor {

namespace {

// Latin-1, general punctuation (dashes, ellipsis, bullets) and the minus sign.
constexpr ImWchar glyph_ranges[] = {0x0020, 0x00ff, 0x2010, 0x2027, 0x2212, 0x2212, 0};

// Horizontal oversampling buys sub-pixel placement for small glyphs; large
// ones have enough pixels of their own, and would triple the atlas.
int oversampling_for(float pixels) { return pixels < 20.0f ? 2 : 1; }

ImFont* add_display_font(ImFontAtlas& atlas, float pixels) {
  const auto font = assets::display_font();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes live in the module
  config.OversampleH = oversampling_for(pixels);
  config.OversampleV = 1;
  std::strncpy(config.Name, display_font_name, sizeof config.Name - 1);
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(font.data()), static_cast<int>(font.size()), pixels,
                                    &config, glyph_ranges);
}

// The toolkit's own face has Latin-1 only: names with other Latin letters,
// dashes and the ellipsis take those glyphs from the display font.
constexpr ImWchar merged_ranges[] = {0x0100, 0x024f, 0x2010, 0x2027, 0x2212, 0x2212, 0};

void add_widget_font(ImFontAtlas& atlas, float bar) {
  // The toolkit's own face, ProggyClean, drawn 13 pixels high at 100 %.
  const float pixels = std::round(13.0f * bar);
  ImFontConfig standard;
  standard.SizePixels = pixels;
  atlas.AddFontDefault(&standard);
  const auto font = assets::display_font();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.MergeMode = true;
  config.OversampleH = oversampling_for(pixels);
  config.GlyphOffset = ImVec2(0.0f, std::round(bar));  // onto the pixel face's baseline
  atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(font.data()), static_cast<int>(font.size()), pixels,
                             &config, merged_ranges);
}

// Within 2 % the glyphs are still drawn at their own size, to the eye.
bool near(float a, float b) { return b > 0.0f && std::fabs(a / b - 1.0f) < 0.02f; }

}  // namespace

void PanelAssets::upload_bitmap(float s) {
  const assets::PanelArt& art = assets::panel_art_for(s * panel_units_wide);
  if (texture_ != 0 && art.percent == bitmap_percent_) return;
  const auto bitmap = assets::decode(art);
  if (!bitmap) return;  // a damaged image: the panel shows its ground only
  if (texture_ == 0) {
    GLuint t = 0;
    glGenTextures(1, &t);
    texture_ = t;
  }
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bitmap->width, bitmap->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               bitmap->rgba.data());
  bitmap_percent_ = art.percent;
}

void PanelAssets::bake_fonts(float s, float bar) {
  if (near(s, baked_s_) && near(bar, baked_bar_)) return;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const bool rebuild = fonts_[0] != nullptr;
  atlas.Clear();
  add_widget_font(atlas, bar);  // first: the toolkit's standard widgets use it
  for (std::size_t i = 0; i < display_text_sizes.size(); ++i)
    fonts_[i] = add_display_font(atlas, std::fmax(display_text_sizes[i] * s, 4.0f));
  baked_s_ = s;
  baked_bar_ = bar;
  if (rebuild) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
}

void PanelAssets::prepare(float s, float bar) {
  if (!(s > 0.0f) || !(bar > 0.0f)) return;
  upload_bitmap(s);
  bake_fonts(s, bar);
}

void PanelAssets::release() noexcept {
  if (texture_ != 0) {
    const GLuint t = texture_;
    glDeleteTextures(1, &t);
  }
  texture_ = 0;
  bitmap_percent_ = 0;
  baked_s_ = baked_bar_ = 0.0f;
  fonts_.fill(nullptr);
}

ImFont* PanelAssets::pick(float size) const noexcept {
  ImFont* best = fonts_[0];
  for (ImFont* f : fonts_)
    if (f != nullptr && best != nullptr && std::fabs(std::log(size / f->FontSize)) < std::fabs(std::log(size / best->FontSize)))
      best = f;
  return best;
}

ImTextureID PanelAssets::panel_texture() const noexcept {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture_));
}

}  // namespace fusko::editor
