// The panel's controls: knobs, selectors with their lists, the power switch.
#include <imgui.h>
#include <imgui_internal.h>  // ImGuiButtonFlags_PressedOnClick

#include <algorithm>
#include <cmath>
#include <string>

#include "editor/panel/panel.hpp"
#include "editor/panel/panel_draw.hpp"
#include "editor/panel/popup_text.hpp"

namespace fusko::editor {

using draw::at;
using draw::col;

namespace {

constexpr float pi = 3.14159265358979f;

double normalised_index(int index, int count) {
  return count > 1 ? static_cast<double>(index) / (count - 1) : 0.0;
}

// Fills the arrow's triangle, pointing left (previous) or right (next).
void arrow_highlight(ImDrawList* dl, const PanelFrame& f, const UnitRect& r, bool next) {
  const ImVec2 q(f.px(r.x + r.w / 2), f.py(r.y + r.h / 2) + 0.4f * f.s);
  const float dir = next ? 1.0f : -1.0f;
  dl->AddTriangleFilled(ImVec2(q.x + dir * 1.2f * f.s, q.y), ImVec2(q.x - dir * 1.2f * f.s, q.y - 1.6f * f.s),
                        ImVec2(q.x - dir * 1.2f * f.s, q.y + 1.6f * f.s), col(colour::coral));
}

bool hit_area(const char* id, ImVec2 min, ImVec2 size, ImGuiButtonFlags flags = 0) {
  if (size.x <= 0.0f || size.y <= 0.0f) return false;
  ImGui::SetCursorScreenPos(min);
  return ImGui::InvisibleButton(id, size, flags);
}

}  // namespace

void Panel::draw_knobs(const PanelFrame& f, const PanelAssets& assets) {
  (void)assets;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImGuiIO& io = ImGui::GetIO();
  for (int i = 0; i < static_cast<int>(knob_spots.size()); ++i) {
    const KnobSpot& k = knob_spots[static_cast<std::size_t>(i)];
    framework::Param& param = *knobs_[static_cast<std::size_t>(i)];
    const float side = 2.4f * k.r * f.s;
    ImGui::PushID(i);
    hit_area(k.param_id.data(), ImVec2(f.px(k.x) - side / 2, f.py(k.y) - side / 2), ImVec2(side, side));
    const bool activated = ImGui::IsItemActivated();
    if (activated) {
      state_.drag_knob = i;
      state_.drag_begun = false;
      state_.drag_value = param.normalised();
      state_.drag_after_double_click = false;
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        // Back to the default as one gesture; the rest of this press does not drag.
        choose(param, param.definition().max > param.definition().min
                          ? (param.definition().default_value - param.definition().min) / (param.definition().max - param.definition().min)
                          : 0.0);
        state_.drag_after_double_click = true;
      }
    } else if (ImGui::IsItemActive() && state_.drag_knob == i && !state_.drag_after_double_click) {
      // The drag starts with the first movement, so a plain click sends nothing.
      const float dy = io.MouseDelta.y / host_scale_;
      if (dy != 0.0f) {
        if (!state_.drag_begun) {
          edit_.begin_gesture(param);
          state_.drag_begun = true;
        }
        state_.drag_value = knob_drag(state_.drag_value, dy, io.KeyShift);
        edit_.set_normalised(param, state_.drag_value);
      }
    }
    if (ImGui::IsItemDeactivated() && state_.drag_knob == i) {
      if (state_.drag_begun) edit_.end_gesture(param);
      state_.drag_knob = -1;
      state_.drag_begun = false;
    }
    const bool show_tag = ImGui::IsItemHovered() || ImGui::IsItemActive();
    ImGui::PopID();

    // Pointer: 0 points down-left, 0.5 up, 1 down-right.
    const float v = static_cast<float>(param.normalised());
    const float theta = (v * 270.0f - 135.0f) * pi / 180.0f;
    const float sx = std::sin(theta), sy = -std::cos(theta);
    const float width = 0.13f * k.r * f.s;
    draw::capped_line(dl, at(f, k.x + 0.18f * k.r * sx, k.y + 0.18f * k.r * sy),
                      at(f, k.x + 0.8f * k.r * sx, k.y + 0.8f * k.r * sy), col(colour::ink), width, width / 2);
    if (show_tag) tag_ = Tag{param.to_text(param.value()), at(f, k.x, k.y + k.r + 4.6f)};
  }
}

void Panel::draw_selectors(const PanelFrame& f, const PanelAssets& assets) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < selector_spots.size(); ++i) {
    const SelectorSpot& sel = selector_spots[i];
    framework::Param& param = *selectors_[i];
    const int n = sel.count;
    const int current = std::clamp(param.index(), 0, n - 1);
    const std::string pid(sel.param_id);

    ImGui::PushID(pid.c_str());
    for (const bool next : {false, true}) {
      const UnitRect& r = next ? sel.next : sel.previous;
      if (hit_area(next ? "next" : "previous", at(f, r.x, r.y), ImVec2(r.w * f.s, r.h * f.s)))
        choose(param, normalised_index((current + (next ? 1 : n - 1)) % n, n));
      if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        arrow_highlight(dl, f, r, next);
      }
    }
    ImGui::PopID();

    // Name label, with the list's open state under ("carbon-fusko-menu", id).
    ImGui::PushID("carbon-fusko-menu");
    const bool open = ImGui::IsPopupOpen(pid.c_str());
    ImGui::PopID();
    const float size = 3.0f * f.s;
    ImFont* font = assets.pick(size);
    const std::string_view name = sel.short_names[current];
    const ImVec2 t = draw::text_size(font, size, name.data(), name.data() + name.size());
    const ImVec2 centre = at(f, sel.label_x, sel.label_y - 1.1f);
    const ImVec2 text_min(centre.x - t.x / 2, centre.y - t.y / 2);
    const ImVec2 hit_min(text_min.x - f.s, text_min.y - f.s);
    const float hit_bottom = text_min.y + t.y + f.s;
    ImGui::PushID(pid.c_str());
    const bool clicked = hit_area("meno", hit_min, ImVec2(t.x + 2 * f.s, t.y + 2 * f.s), ImGuiButtonFlags_PressedOnClick);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const Rgba c = hovered ? colour::white : open ? colour::coral : sel.label_colour;
    dl->AddText(font, size, text_min, col(c), name.data(), name.data() + name.size());

    ImGui::PushID("carbon-fusko-menu");
    // The press that lands here has already closed an open list; it must not reopen it.
    if (clicked && !state_.list_was_open[i]) ImGui::OpenPopup(pid.c_str());
    // Below the label; lifted as far as needed to stay inside the window, so
    // that the last rows of a long list can still be chosen.
    const float list_height = 2.0f * draw::corner(1.4f * f.s) + 2.6f * f.s + static_cast<float>(n) * 3.1f * f.s;
    const float list_top = std::max(0.0f, std::min(hit_bottom, ImGui::GetIO().DisplaySize.y - list_height));
    ImGui::SetNextWindowPos(ImVec2(f.px(sel.label_x) - 20.0f * f.s, list_top));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, draw::corner(1.2f * f.s));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.35f * f.s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(draw::corner(1.4f * f.s), draw::corner(1.4f * f.s)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.3f * f.s));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, col(colour::popup_ground));
    ImGui::PushStyleColor(ImGuiCol_Border, col(colour::cream));
    bool still_open = false;
    if (ImGui::BeginPopup(pid.c_str(), ImGuiWindowFlags_NoMove)) {
      still_open = true;
      popup::text(assets, 2.6f * f.s, colour::coral, sel.title);
      {
        const popup::TextSize rows(assets, 2.8f * f.s);
        ImGui::PushStyleColor(ImGuiCol_Text, col(colour::cream));
        for (int k = 0; k < n; ++k) {
          const std::string row = spell_ohm(sel.long_names[k]);
          ImGui::PushID(k);
          if (ImGui::Selectable(row.c_str(), k == current)) {
            choose(param, normalised_index(k, n));
            still_open = false;
          }
          ImGui::PopID();
        }
        ImGui::PopStyleColor();
      }
      ImGui::EndPopup();
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
    ImGui::PopID();
    state_.list_was_open[i] = still_open;
  }
}

void Panel::draw_power(const PanelFrame& f) {
  const bool on = power_->on();
  if (hit_area("power", at(f, power_x - power_w / 2, power_y - power_h / 2), ImVec2(power_w * f.s, power_h * f.s)))
    choose(*power_, on ? 0.0 : 1.0);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float dir = on ? -1.0f : 1.0f;
  const float e = power_y + 6.0f * dir;
  const ImVec2 p = at(f, power_x, power_y);
  const ImVec2 end = at(f, power_x, e);
  dl->AddLine(at(f, power_x + 0.8f, power_y + 1.0f), at(f, 206.0f, e + 1.3f), col(colour::lever_shadow), 2.4f * f.s);
  draw::capped_line(dl, p, end, col(colour::ink), 3.3f * f.s, 1.65f * f.s);
  draw::capped_line(dl, p, end, col(colour::lever), 2.4f * f.s, 1.2f * f.s);
  draw::capped_line(dl, at(f, 204.6f, power_y), at(f, 204.6f, e - 0.2f * dir), col(colour::lever_shine), 0.5f * f.s,
                    0.25f * f.s);
  dl->AddCircleFilled(p, 1.2f * f.s, col(colour::ink), 24);
  dl->AddCircleFilled(p, 0.8f * f.s, col(colour::pivot), 24);
}

}  // namespace fusko::editor
