#pragma once
// The preset bar's standard widgets for text the user typed: preset and
// category names are shown verbatim (the toolkit's own labels would stop at
// "##" and read "%" as a format).
#include <imgui.h>
#include <imgui_internal.h>  // ImGuiSelectableFlags_SpanAvailWidth

#include <string>

namespace fusko::editor::bar {

// A combo box of the given width showing the text; true while its list is
// open (then EndCombo follows). The frame's rectangle goes to min and max.
inline bool begin_combo(const char* id, float width, const std::string& shown, ImVec2& min, ImVec2& max) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  min = ImGui::GetCursorScreenPos();
  max = ImVec2(min.x + width, min.y + ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(width);
  const bool open = ImGui::BeginCombo(id, nullptr, ImGuiComboFlags_HeightLarge);
  // Text inside the frame, left of the arrow part.
  const ImVec2 clip_max(max.x - ImGui::GetFrameHeight(), max.y);
  dl->PushClipRect(min, clip_max, true);
  dl->AddText(ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y), ImGui::GetColorU32(ImGuiCol_Text),
              shown.c_str(), shown.c_str() + shown.size());
  dl->PopClipRect();
  return open;
}

// One row of a list; true when chosen.
inline bool row(int index, const std::string& text, bool selected) {
  ImGui::PushID(index);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size(), false).x;
  const bool chosen = ImGui::Selectable("##row", selected, ImGuiSelectableFlags_SpanAvailWidth, ImVec2(w, 0.0f));
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.c_str(), text.c_str() + text.size());
  ImGui::PopID();
  return chosen;
}

}  // namespace fusko::editor::bar
