#include "editor/panel/top_bar.hpp"

#include <imgui.h>
#include <imgui_internal.h>  // SeparatorEx

#include <algorithm>
#include <string>

#include "editor/panel/bar_widgets.hpp"
#include "editor/panel/panel_draw.hpp"
#include "editor/panel/panel_layout.hpp"

namespace fusko::editor {

namespace {

constexpr float margin_x = 8.0f;  // points at 100 %, inside the bar
constexpr float margin_y = 3.0f;
constexpr float category_box_width = 90.0f;
constexpr float preset_box_width = 230.0f;

}  // namespace

TopBar::TopBar(PresetBrowser& browser, const processor::ProcessorParams& params, framework::EditContext& edit)
    : browser_(browser), params_(params), setting_(edit) {}

void TopBar::draw(float width, float scale, WidgetSpots& spots) {
  scale_ = scale;
  const float height = top_bar_height * scale;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(width, height), draw::col(colour::top_bar_ground));
  // The widgets fill the bar's height between its margins.
  const float font = ImGui::GetFontSize();
  const float pad_y = std::max(0.0f, (height - 2 * margin_y * scale - font) / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f * scale, pad_y));
  ImGui::PushClipRect(ImVec2(0, 0), ImVec2(width - margin_x * scale, height), true);
  ImGui::SetCursorScreenPos(ImVec2(margin_x * scale, margin_y * scale));
  if (browser_.save_dialog_open())
    draw_save_dialog(spots);
  else
    draw_browser(spots);
  ImGui::PopClipRect();
  ImGui::PopStyleVar();
}

void TopBar::draw_browser(WidgetSpots& spots) {
  ImVec2 min, max;

  // Category box.
  const std::string& category = browser_.current_category();
  if (bar::begin_combo("##category", category_box_width * scale_, category, min, max)) {
    const auto categories = browser_.categories();
    for (int i = 0; i < static_cast<int>(categories.size()); ++i) {
      const std::string& c = categories[static_cast<std::size_t>(i)];
      if (bar::row(i, c, browser_.is_current_category(c))) browser_.choose_category(c, params_, setting_);
      spots.note("category-row:" + c, c);
    }
    ImGui::EndCombo();
  }
  spots.add("category", category, min, max);

  // Preset box: the current category's presets, notes as tooltips.
  ImGui::SameLine();
  const std::string shown = browser_.shown_preset();
  if (bar::begin_combo("##preset", preset_box_width * scale_, shown, min, max)) {
    for (const std::size_t i : browser_.entries_in_current_category()) {
      const PresetEntry& e = browser_.entries()[i];
      const std::string label = PresetBrowser::row_label(e);
      const bool chosen = bar::row(static_cast<int>(i), label, browser_.selection() == i);
      spots.note("preset-row:" + e.display_name, label);
      if (ImGui::IsItemHovered() && !e.preset.note.empty()) {
        spots.note("tooltip", e.preset.note);
        ImGui::SetTooltip("%s", e.preset.note.c_str());
      }
      if (chosen) browser_.apply(i, params_, setting_);
    }
    ImGui::EndCombo();
  }
  spots.add("preset", shown, min, max);

  // The arrows step through the whole list, across categories.
  ImGui::SameLine();
  if (ImGui::ArrowButton("##previous", ImGuiDir_Left)) browser_.step(-1, params_, setting_);
  spots.note("previous", "\u25c0");
  ImGui::SameLine();
  if (ImGui::ArrowButton("##next", ImGuiDir_Right)) browser_.step(+1, params_, setting_);
  spots.note("next", "\u25b6");

  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);

  const bool user = browser_.selected_is_user();
  ImGui::SameLine();
  ImGui::BeginDisabled(!user);
  if (ImGui::Button("Save")) browser_.save_selected(params_);
  ImGui::EndDisabled();
  spots.note("save", "Save");

  ImGui::SameLine();
  if (ImGui::Button("Save as\u2026")) browser_.open_save_dialog();
  spots.note("save-as", "Save as\u2026");

  ImGui::SameLine();
  // One id for both texts, so that the armed button is the same button.
  const bool armed = browser_.delete_armed();
  ImGui::BeginDisabled(!user);
  if (ImGui::Button(armed ? "Really delete?###delete" : "Delete###delete")) browser_.press_delete();
  ImGui::EndDisabled();
  spots.note("delete", armed ? "Really delete?" : "Delete");

  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, draw::col(colour::status));
  ImGui::TextUnformatted(browser_.status().c_str(), browser_.status().c_str() + browser_.status().size());
  ImGui::PopStyleColor();
  spots.note("status", browser_.status());
}

}  // namespace fusko::editor
