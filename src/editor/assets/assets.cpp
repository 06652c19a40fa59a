#include "editor/assets/assets.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include FUSKO_STB_IMAGE_H

#include "editor/assets/panel_grain.hpp"

// The files are pulled in by the assembler, so a large file costs no compile
// time. Windows object files have no section stack and no symbol visibility (a
// DLL exports only what is marked so), hence their own directives.
#if defined(_WIN32)
#define FUSKO_EMBED_SECTION ".section .rdata$fusko_assets,\"dr\"\n"
#define FUSKO_EMBED_HIDE(name) ""
#define FUSKO_EMBED_END ".text\n"
#else
#define FUSKO_EMBED_SECTION ".pushsection .rodata\n"
#define FUSKO_EMBED_HIDE(name) ".hidden " #name "_begin\n.hidden " #name "_end\n"
#define FUSKO_EMBED_END ".popsection\n"
#endif
#define FUSKO_EMBED(name, path)                                             \
  asm(FUSKO_EMBED_SECTION                                                   \
      ".balign 16\n"                                                        \
      FUSKO_EMBED_HIDE(name)                                                \
      #name "_begin:\n"                                                     \
      ".incbin \"" path "\"\n" #name "_end:\n"                              \
      ".byte 0\n"                                                           \
      FUSKO_EMBED_END);                                                     \
  extern "C" const unsigned char name##_begin[];                            \
  extern "C" const unsigned char name##_end[];

FUSKO_EMBED(fusko_panel_100, FUSKO_PANEL_100_PNG)
FUSKO_EMBED(fusko_panel_150, FUSKO_PANEL_150_PNG)
FUSKO_EMBED(fusko_panel_200, FUSKO_PANEL_200_PNG)
FUSKO_EMBED(fusko_font_ttf, FUSKO_FONT_TTF)
FUSKO_EMBED(fusko_font_licence, FUSKO_FONT_LICENCE)

namespace fusko::editor::assets {

namespace {

constexpr PanelArt art(int percent, const unsigned char* begin, const unsigned char* end) {
  return {percent, panel_width * percent / 100, panel_height * percent / 100,
          {begin, static_cast<std::size_t>(end - begin)}};
}

const std::array<PanelArt, 3> artwork{{
    art(100, fusko_panel_100_begin, fusko_panel_100_end),
    art(150, fusko_panel_150_begin, fusko_panel_150_end),
    art(200, fusko_panel_200_begin, fusko_panel_200_end),
}};

}  // namespace

std::span<const PanelArt> panel_artwork() noexcept { return artwork; }

const PanelArt& panel_art_for(float width) noexcept {
  for (const PanelArt& a : artwork)
    if (static_cast<float>(a.width) >= width) return a;
  return artwork.back();
}

std::optional<Bitmap> decode(const PanelArt& art) {
  int w = 0, h = 0, channels = 0;
  const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(art.png.data(), static_cast<int>(art.png.size()), &w, &h, &channels, 4),
      &stbi_image_free);
  if (pixels == nullptr || w != art.width || h != art.height) return std::nullopt;
  Bitmap b;
  b.width = w;
  b.height = h;
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  b.rgba.assign(pixels.get(), pixels.get() + count * 4);
  add_panel_grain(b.rgba.data(), count);
  return b;
}

std::span<const unsigned char> display_font() noexcept { return {fusko_font_ttf_begin, fusko_font_ttf_end}; }

std::string_view display_font_licence() noexcept {
  return {reinterpret_cast<const char*>(fusko_font_licence_begin),
          static_cast<std::size_t>(fusko_font_licence_end - fusko_font_licence_begin)};
}

}  // namespace fusko::editor::assets
