#include "editor/panel/context_menu.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "editor/panel/popup_text.hpp"
#include "editor/panel/window_scale.hpp"

namespace fusko::editor {

namespace {

constexpr std::array<std::string_view, 3> oversampling_labels{"OFF", "2x", "4x"};

}  // namespace

const ScaleEntry& scale_entry_for_width(float width) noexcept {
  const ScaleEntry* best = &scale_entries[0];
  for (const ScaleEntry& e : scale_entries)
    if (std::fabs(width - static_cast<float>(e.size.width)) < std::fabs(width - static_cast<float>(best->size.width)))
      best = &e;
  return *best;
}

ContextMenu::ContextMenu(processor::ProcessorParams& params, framework::EditContext& edit)
    : params_(params), edit_(edit) {}

void ContextMenu::choose(const framework::Param& param, double normalised) {
  edit_.begin_gesture(param);
  edit_.set_normalised(param, normalised);
  edit_.end_gesture(param);
}

void ContextMenu::choose_scale(const ScaleEntry& entry, float host_scale) {
  // Saved with the state whatever the host answers: the next opening uses it.
  params_.set_editor_size({entry.size.width, entry.size.height, entry.percent});
  edit_.request_resize(points_to_pixels(entry.size, host_scale));
}

void ContextMenu::draw(PanelState& state, const PanelFrame& f, float host_scale, const PanelAssets& assets,
                       WidgetSpots& spots) {
  if (state.context_menu_at && !open_) {
    ImGui::OpenPopup(context_menu_id);
    open_ = true;
  }
  if (!open_ || !state.context_menu_at || assets.font() == nullptr) return;

  const float s = f.s;
  const ImVec2 at = *state.context_menu_at;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pointer meets the corner that keeps the menu inside the window.
  const ImVec2 pivot(at.x > display.x / 2 ? 1.0f : 0.0f, at.y > display.y / 2 ? 1.0f : 0.0f);
  ImGui::SetNextWindowPos(at, ImGuiCond_Always, pivot);
  popup::FrameStyle frame(s, 1.4f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f * s, 0.3f * s));
  if (ImGui::BeginPopup(context_menu_id, ImGuiWindowFlags_NoMove)) {
    const float label = 2.8f * s;
    const float title = 2.3f * s;
    const float gap = 1.0f * s;

    popup::text(assets, title, colour::menu_title, "OVERSAMPLING");
    const framework::Param& os = params_.os;
    const int current = static_cast<int>(std::lround(os.value()));
    for (int i = 0; i < static_cast<int>(oversampling_labels.size()); ++i) {
      if (i > 0) ImGui::SameLine();
      const std::string_view l = oversampling_labels[static_cast<std::size_t>(i)];
      const double span = os.definition().max - os.definition().min;
      if (popup::entry(assets, label, l, i == current)) choose(os, span > 0 ? (i - os.definition().min) / span : 0.0);
      spots.note("menu:" + std::string(l), std::string(l));
    }

    ImGui::Dummy(ImVec2(0, gap));
    const framework::Param& ext = params_.ext;
    const bool on = ext.on();
    const std::string sidechain = std::string("EXTERNAL SIDECHAIN: ") + (on ? "ON" : "OFF");
    if (popup::entry(assets, label, sidechain, on)) choose(ext, on ? 0.0 : 1.0);
    spots.note("menu:sidechain", sidechain);

    ImGui::Dummy(ImVec2(0, gap));
    popup::text(assets, title, colour::scale_title, "SCALE");
    const ScaleEntry& current_scale = scale_entry_for_width(display.x / host_scale);
    for (std::size_t i = 0; i < scale_entries.size(); ++i) {
      if (i > 0) ImGui::SameLine();
      const ScaleEntry& e = scale_entries[i];
      if (popup::entry(assets, label, e.label, &e == &current_scale)) choose_scale(e, host_scale);
      spots.note("menu:" + std::string(e.label), std::string(e.label));
    }

    ImGui::Dummy(ImVec2(0, gap));
    if (popup::entry(assets, label, "ABOUT", false)) state.about_open = true;
    spots.note("menu:ABOUT", "ABOUT");
    spots.add("menu", {}, ImGui::GetWindowPos(),
              ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                     ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
    ImGui::EndPopup();
  } else {
    state.context_menu_at.reset();
    open_ = false;
  }
  ImGui::PopStyleVar();
}

}  // namespace fusko::editor
