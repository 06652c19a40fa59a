#include "editor/panel/panel.hpp"

#include <cfloat>
#include <string>

#include "editor/panel/panel_draw.hpp"
#include "util/require.hpp"

namespace fusko::editor {

using draw::at;
using draw::col;

Panel::Panel(framework::EditContext& edit, const processor::MeterBlock& meters) : edit_(edit), meters_(meters) {
  framework::ParamSet& params = edit_.params();
  for (std::size_t i = 0; i < knob_spots.size(); ++i) knobs_[i] = params.find(knob_spots[i].param_id);
  for (std::size_t i = 0; i < selector_spots.size(); ++i) selectors_[i] = params.find(selector_spots[i].param_id);
  power_ = params.find("power");
  for (auto* p : knobs_) FUSKO_REQUIRE(p != nullptr, "every knob has its parameter");
  for (auto* p : selectors_) FUSKO_REQUIRE(p != nullptr, "every selector has its parameter");
  FUSKO_REQUIRE(power_ != nullptr, "the power switch has its parameter");
}

void Panel::choose(framework::Param& param, double normalised) {
  edit_.begin_gesture(param);
  edit_.set_normalised(param, normalised);
  edit_.end_gesture(param);
}

void Panel::draw(float x, float y, float w, float h, const PanelAssets& assets) {
  const PanelFrame f = panel_frame(x, y, w, h);
  tag_.reset();
  if (f.s <= 0.0f || assets.font() == nullptr) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddImage(assets.panel_texture(), at(f, 0, 0), at(f, panel_units_wide, panel_units_high), ImVec2(0, 0),
               ImVec2(1, 1), col(colour::white));

  draw_lamp(f);
  draw_bar(f);
  draw_knobs(f, assets);
  draw_selectors(f, assets);
  draw_power(f);
  draw_logo(f, assets);

  // A secondary click anywhere on the panel asks for the right-click menu there.
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && mouse.x >= f.px(0) && mouse.y >= f.py(0) &&
      mouse.x < f.px(panel_units_wide) && mouse.y < f.py(panel_units_high) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
    state_.context_menu_at = mouse;

  if (tag_) draw_tag(f, assets, *tag_);
}

void Panel::draw_tag(const PanelFrame& f, const PanelAssets& assets, const Tag& tag) const {
  const float size = 3.0f * f.s;
  ImFont* font = assets.pick(size);
  const ImVec2 t = draw::text_size(font, size, tag.text.c_str());
  const ImVec2 box(t.x + 2.0f * f.s, t.y + 0.6f * f.s);
  const ImVec2 min(tag.centre.x - box.x / 2, tag.centre.y - box.y / 2);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, ImVec2(min.x + box.x, min.y + box.y), col(colour::tag_ground), draw::corner(f.s));
  dl->AddText(font, size, ImVec2(min.x + f.s, min.y + 0.3f * f.s), col(colour::value_text), tag.text.c_str());
}

void Panel::draw_logo(const PanelFrame& f, const PanelAssets& assets) {
  const float size = logo_font * f.s;
  const float width = draw::text_size(assets.pick(size), size, maker_name.data(), maker_name.data() + maker_name.size()).x;
  ImGui::SetCursorScreenPos(at(f, logo_x, logo_y));
  if (width <= 0.0f) return;
  ImGui::InvisibleButton("logo", ImVec2(width, logo_h * f.s));
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) state_.about_open = !state_.about_open;
}

}  // namespace fusko::editor
