#pragma once
// The front panel's coordinate frame and the place of every control, in
// panel units, with the colours the editor draws in.
#include <array>
#include <cstdint>
#include <string_view>

namespace fusko::editor {

inline constexpr float panel_units_wide = 229.9229f;
inline constexpr float panel_units_high = 64.8862f;
inline constexpr float top_bar_height = 30.0f;  // points at 100 %, above the panel
// The window at 100 %: the top bar over the panel at one bitmap pixel per point.
inline constexpr float default_window_width = 1304.0f;
inline constexpr float default_window_height = 398.0f;

struct Rgba {
  std::uint8_t r, g, b, a = 255;
  // Packed as the toolkit wants it (red in the low byte).
  constexpr std::uint32_t packed() const noexcept {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
  }
};

namespace colour {
inline constexpr Rgba ink{26, 26, 27};
inline constexpr Rgba value_text{25, 25, 27};
// (234, 234, 232, 235) premultiplied, stored unpremultiplied for straight-alpha blending.
inline constexpr Rgba tag_ground{254, 254, 252, 235};
inline constexpr Rgba cream{236, 230, 214};
inline constexpr Rgba coral{255, 143, 128};
inline constexpr Rgba popup_ground{56, 56, 59};
inline constexpr Rgba lever{201, 204, 208};
inline constexpr Rgba lever_shine{244, 245, 246};
inline constexpr Rgba pivot{211, 214, 217};
inline constexpr Rgba lever_shadow{85, 80, 72, 70};
inline constexpr Rgba signal_red{227, 34, 28};
inline constexpr Rgba bar_shine{255, 232, 226};
inline constexpr Rgba white{255, 255, 255};
inline constexpr Rgba top_bar_ground{38, 38, 42};
inline constexpr Rgba surplus{20, 20, 22};  // area the panel does not cover
// The top bar's status line, the menu and the about box; the premultiplied
// ones are stored unpremultiplied, like tag_ground.
inline constexpr Rgba status{255, 176, 64};
inline constexpr Rgba menu_title{180, 176, 164};
inline constexpr Rgba scale_title{235, 229, 214, 179};    // (165, 161, 150, 179) premultiplied
inline constexpr Rgba about_heading{237, 231, 215, 140};  // (130, 127, 118, 140) premultiplied
inline constexpr Rgba about_body{236, 230, 214, 217};     // (201, 196, 182, 217) premultiplied
}  // namespace colour

struct KnobSpot {
  std::string_view param_id;
  float x, y, r;
};

inline constexpr std::array<KnobSpot, 5> knob_spots{{
    {"input", 20.0f, 42.8f, 7.6f},
    {"trim", 92.0f, 44.0f, 6.4f},
    {"thresh", 126.0f, 42.8f, 7.6f},
    {"output", 154.0f, 44.0f, 6.4f},
    {"mix", 180.0f, 42.8f, 7.6f},
}};

struct UnitRect {
  float x, y, w, h;
};

struct SelectorSpot {
  std::string_view param_id;
  std::string_view title;
  UnitRect previous;
  UnitRect next;
  float label_x, label_y;
  Rgba label_colour;
  const std::string_view* short_names;
  const std::string_view* long_names;
  int count;
};

inline constexpr std::array<std::string_view, 8> cell_names{"VTL5C3", "VTL5C1", "VTL5C2", "VTL5C4",
                                                             "VTL5C9", "VTL5C10", "NSL-32SR3", "NSL-32SR3S"};
inline constexpr std::array<std::string_view, 10> caps_short{"T1",          "F1",          "387",     "No. 16",
                                                              "No. 13C",     "4 FE 560 01", "4 FE 560 07",
                                                              "RLA 204",     "MK-16",       "MM-2"};
inline constexpr std::array<std::string_view, 10> caps_long{"T1",          "F1",          "387 push-pull",
                                                             "Inset No. 16", "Inset No. 13C", "4 FE 560 01",
                                                             "4 FE 560 07", "RLA 204",     "MK-16",
                                                             "MM-2"};
inline constexpr std::array<std::string_view, 7> feed_short{"5.1 V", "20.5 V", "25 mA", "50 V",
                                                             "60 V",  "2.8 V",  "12 V"};
inline constexpr std::array<std::string_view, 7> feed_long{
    "5.1 V / 560 \u03a9", "20.5 V / 513 \u03a9", "25 mA constant current", "50 V / 30 mA",
    "60 V / 40 mA",       "2.8 V / 56 mA",       "12 V / 17.5 mA"};

inline constexpr std::array<SelectorSpot, 3> selector_spots{{
    {"cell", "OPTO CELL", {49.1f, 15.8f, 4.8f, 5.0f}, {70.1f, 15.8f, 4.8f, 5.0f}, 62.0f, 19.4f, colour::cream,
     cell_names.data(), cell_names.data(), 8},
    {"caps", "CAPSULE", {40.6f, 36.6f, 4.8f, 5.0f}, {70.6f, 36.6f, 4.8f, 5.0f}, 58.0f, 40.2f, colour::coral,
     caps_short.data(), caps_long.data(), 10},
    {"feed", "FEED", {40.6f, 47.6f, 4.8f, 5.0f}, {70.6f, 47.6f, 4.8f, 5.0f}, 58.0f, 51.2f, colour::coral,
     feed_short.data(), feed_long.data(), 7},
}};

inline constexpr float power_x = 205.0f, power_y = 44.0f, power_w = 10.0f, power_h = 16.0f;
inline constexpr float lamp_x = 57.7f, lamp_y = 12.2f;
inline constexpr UnitRect lamp_hover{62.0f - 8.0f, 12.2f - 3.5f, 16.0f, 7.0f};
inline constexpr float bar_right = 213.0f, bar_length = 122.0f;
inline constexpr UnitRect bar_hover{87.0f, 9.2f, 126.0f, 6.0f};
inline constexpr float logo_x = 7.0f, logo_y = 5.88f, logo_h = 7.56f, logo_font = 8.4f;
inline constexpr std::string_view maker_name = "ZELK";

}  // namespace fusko::editor
