// The lamp light and the gain-reduction bar, smoothed once per drawn frame.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "editor/panel/panel.hpp"
#include "editor/panel/panel_draw.hpp"

namespace fusko::editor {

using draw::at;
using draw::col;

namespace {

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

bool hovered(const PanelFrame& f, const UnitRect& r) {
  return ImGui::IsWindowHovered() &&
         ImGui::IsMouseHoveringRect(at(f, r.x, r.y), at(f, r.x + r.w, r.y + r.h), false);
}

}  // namespace

void Panel::draw_lamp(const PanelFrame& f) {
  state_.lamp_shown = smooth_lamp(state_.lamp_shown, meters_.lamp_current_ma.load(std::memory_order_relaxed));
  const float b = lamp_brightness(state_.lamp_shown);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c = at(f, lamp_x, lamp_y);
  dl->AddCircleFilled(c, 1.45f * f.s,
                      col({channel(43 + 184 * b), channel(11 + 23 * b), channel(10 + 18 * b)}), 32);
  dl->AddCircleFilled(c, 0.85f * f.s,
                      col({channel(43 + 212 * b), channel(11 + 63 * b), channel(10 + 50 * b)}), 32);
  if (hovered(f, lamp_hover)) {
    char text[48];
    std::snprintf(text, sizeof text, "LED %.1f mA", static_cast<double>(state_.lamp_shown));
    tag_ = Tag{text, at(f, lamp_hover.x + lamp_hover.w / 2, lamp_hover.y + lamp_hover.h / 2 + 7.0f)};
  }
}

void Panel::draw_bar(const PanelFrame& f) {
  state_.gain_reduction_shown =
      smooth_gain_reduction(state_.gain_reduction_shown, meters_.gain_reduction_db.load(std::memory_order_relaxed));
  const float length = bar_units(state_.gain_reduction_shown);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (length > 0.05f) {
    struct Layer {
      float left_inset, top, bottom;
      Rgba colour;
      float radius;
    };
    const Rgba red = colour::signal_red;
    const Layer layers[] = {
        {0.0f, 10.28f, 14.12f, {red.r, red.g, red.b, 45}, 1.92f},
        {0.0f, 11.0f, 13.4f, {red.r, red.g, red.b, 120}, 1.2f},
        {0.0f, 11.456f, 12.944f, {red.r, red.g, red.b, 210}, 0.744f},
        {0.0f, 11.648f, 12.752f, colour::coral, 0.552f},
        {0.6f, 11.96f, 12.44f, colour::bar_shine, 0.24f},
    };
    for (std::size_t i = 0; i < std::size(layers); ++i) {
      const Layer& l = layers[i];
      const float right = i == 4 ? bar_right - 0.6f : bar_right;
      dl->AddRectFilled(at(f, bar_right - length + l.left_inset, l.top), at(f, right, l.bottom), col(l.colour),
                        draw::corner(l.radius * f.s));
    }
  }
  if (hovered(f, bar_hover)) {
    char text[48];
    const float x = std::clamp(-state_.gain_reduction_shown, 0.0f, 40.0f);
    std::snprintf(text, sizeof text, "GR \u2212%.1f dB", static_cast<double>(x));
    tag_ = Tag{text, at(f, 152.0f, 21.7f)};
  }
}

}  // namespace fusko::editor
