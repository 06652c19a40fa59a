#include "editor/assets/assets.hpp"

#include "util/require.hpp"

// The files are pulled in by the assembler, so a 2 MB bitmap costs no compile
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

FUSKO_EMBED(fusko_panel_rgba, FUSKO_PANEL_RGBA)
FUSKO_EMBED(fusko_font_ttf, FUSKO_FONT_TTF)
FUSKO_EMBED(fusko_font_licence, FUSKO_FONT_LICENCE)

namespace fusko::editor::assets {

std::span<const unsigned char> panel_bitmap() noexcept {
  const std::span<const unsigned char> bytes(fusko_panel_rgba_begin, fusko_panel_rgba_end);
  FUSKO_REQUIRE(bytes.size() == std::size_t{panel_width} * panel_height * 4, "panel bitmap has the panel's size");
  return bytes;
}

std::span<const unsigned char> display_font() noexcept { return {fusko_font_ttf_begin, fusko_font_ttf_end}; }

std::string_view display_font_licence() noexcept {
  return {reinterpret_cast<const char*>(fusko_font_licence_begin),
          static_cast<std::size_t>(fusko_font_licence_end - fusko_font_licence_begin)};
}

}  // namespace fusko::editor::assets
