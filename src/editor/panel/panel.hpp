#pragma once
// The front panel: drawn every frame from the current parameter and meter
// values over the panel bitmap, with invisible hit areas over the printed
// controls. Every change goes to the host as begin, set, end.
#include <imgui.h>

#include <array>
#include <optional>

#include "editor/panel/panel_assets.hpp"
#include "editor/panel/panel_layout.hpp"
#include "editor/panel/panel_math.hpp"
#include "framework/editor_host.hpp"
#include "processor/meters.hpp"

namespace fusko::editor {

// Editor-side state kept between frames of one open editor (never saved).
struct PanelState {
  float lamp_shown = 0.0f;
  float gain_reduction_shown = 0.0f;
  bool about_open = false;
  // Set by a secondary click inside the panel: where the right-click menu opens.
  std::optional<ImVec2> context_menu_at;
  // A knob drag: which knob, whether its gesture has begun, the value it carries.
  int drag_knob = -1;
  bool drag_begun = false;
  double drag_value = 0.0;
  bool drag_after_double_click = false;
  std::array<bool, 3> list_was_open{};  // each selector's list at the end of the last frame
};

class Panel {
public:
  Panel(framework::EditContext& edit, const processor::MeterBlock& meters);

  // Lays out and paints the panel in the area (x, y, w, h points) inside the
  // current window of the current GUI context.
  void draw(float x, float y, float w, float h, const PanelAssets& assets);

  // Pixels per point of the window's screen: a knob's travel is counted in points.
  void set_host_scale(float scale) noexcept { host_scale_ = scale; }
  PanelState& state() noexcept { return state_; }
  const PanelState& state() const noexcept { return state_; }

private:
  struct Tag {
    std::string text;
    ImVec2 centre;
  };
  void draw_knobs(const PanelFrame& f, const PanelAssets& assets);
  void draw_selectors(const PanelFrame& f, const PanelAssets& assets);
  void draw_power(const PanelFrame& f);
  void draw_lamp(const PanelFrame& f);
  void draw_bar(const PanelFrame& f);
  void draw_logo(const PanelFrame& f, const PanelAssets& assets);
  void draw_tag(const PanelFrame& f, const PanelAssets& assets, const Tag& tag) const;
  void choose(framework::Param& param, double normalised);

  framework::EditContext& edit_;
  const processor::MeterBlock& meters_;
  std::array<framework::Param*, 5> knobs_{};
  std::array<framework::Param*, 3> selectors_{};
  framework::Param* power_ = nullptr;
  PanelState state_;
  float host_scale_ = 1.0f;
  std::optional<Tag> tag_;  // drawn last, over everything else on the panel
};

}  // namespace fusko::editor
