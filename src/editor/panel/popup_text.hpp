#pragma once
// Text of the right-click menu and the about box: the display font at a
// height given in points, in one of the palette's colours.
#include <imgui.h>

#include <string>
#include <string_view>

#include "editor/panel/panel_assets.hpp"
#include "editor/panel/panel_draw.hpp"

namespace fusko::editor::popup {

// Makes the display font's size the given height for the items that follow,
// until the scope ends.
class TextSize {
public:
  TextSize(const PanelAssets& assets, float size) {
    ImFont* font = assets.pick(size);
    ImGui::PushFont(font);
    ImGui::SetWindowFontScale(size / font->FontSize);
  }
  ~TextSize() { ImGui::PopFont(); }
  TextSize(const TextSize&) = delete;
  TextSize& operator=(const TextSize&) = delete;
};

inline void text(const PanelAssets& assets, float size, Rgba colour, std::string_view t) {
  TextSize scope(assets, size);
  ImGui::PushStyleColor(ImGuiCol_Text, draw::col(colour));
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  ImGui::PopStyleColor();
}

// A selectable entry as wide as its text; true when chosen.
inline bool entry(const PanelAssets& assets, float size, std::string_view label, bool selected) {
  TextSize scope(assets, size);
  ImGui::PushStyleColor(ImGuiCol_Text, draw::col(selected ? colour::coral : colour::cream));
  const std::string l(label);
  const bool chosen = ImGui::Selectable(l.c_str(), false, 0, ImVec2(ImGui::CalcTextSize(l.c_str()).x, 0.0f));
  ImGui::PopStyleColor();
  return chosen;
}

// A popup frame of the panel's kind: popup ground, cream stroke of 0.35·s,
// corners of round(1.2·s) and the given inner margin, for the next popup.
class FrameStyle {
public:
  FrameStyle(float s, float margin) {
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, draw::corner(1.2f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.35f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(draw::corner(margin), draw::corner(margin)));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, draw::col(colour::popup_ground));
    ImGui::PushStyleColor(ImGuiCol_Border, draw::col(colour::cream));
  }
  ~FrameStyle() {
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
  }
  FrameStyle(const FrameStyle&) = delete;
  FrameStyle& operator=(const FrameStyle&) = delete;
};

}  // namespace fusko::editor::popup
