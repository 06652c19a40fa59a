// The top bar while the save dialog is open: name and category fields, the
// category list, OK, Cancel and the status line.
#include <imgui.h>
#include <imgui_internal.h>  // ArrowButtonEx
#include <imgui_stdlib.h>

#include <string>

#include "editor/panel/bar_widgets.hpp"
#include "editor/panel/panel_draw.hpp"
#include "editor/panel/top_bar.hpp"

namespace fusko::editor {

namespace {

constexpr float name_field_width = 200.0f;  // points at 100 %
constexpr float category_field_width = 110.0f;
constexpr float category_button_width = 24.0f;

}  // namespace

void TopBar::draw_save_dialog(WidgetSpots& spots) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Name");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(name_field_width * scale_);
  ImGui::InputText("##name", &browser_.name_text);
  spots.note("name", browser_.name_text);

  ImGui::SameLine();
  ImGui::TextUnformatted("Category");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(category_field_width * scale_);
  ImGui::InputText("##category-text", &browser_.category_text);
  spots.note("category-text", browser_.category_text);

  // The known categories, the factory's left out: nothing is saved there.
  ImGui::SameLine();
  if (ImGui::ArrowButtonEx("##categories", ImGuiDir_Down, ImVec2(category_button_width * scale_, ImGui::GetFrameHeight())))
    ImGui::OpenPopup("categories");
  spots.note("categories", "\u25be");
  const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
  ImGui::SetNextWindowPos(below);
  if (ImGui::BeginPopup("categories")) {
    const auto categories = browser_.categories(false);
    for (int i = 0; i < static_cast<int>(categories.size()); ++i) {
      const std::string& c = categories[static_cast<std::size_t>(i)];
      if (bar::row(i, c, c == browser_.category_text)) browser_.category_text = c;
      spots.note("categories-row:" + c, c);
    }
    ImGui::EndPopup();
  }

  ImGui::SameLine();
  if (ImGui::Button("OK")) browser_.confirm_save(params_);
  spots.note("ok", "OK");
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) browser_.cancel_save();
  spots.note("cancel", "Cancel");

  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, draw::col(colour::status));
  ImGui::TextUnformatted(browser_.status().c_str(), browser_.status().c_str() + browser_.status().size());
  ImGui::PopStyleColor();
  spots.note("status", browser_.status());
}

}  // namespace fusko::editor
