#pragma once
// The right-click menu: oversampling, the external sidechain, the window's
// scale and the way to the about box. Opened where the panel was
// right-clicked; any choice, or a click outside, closes it.
#include <array>
#include <cstdint>
#include <string_view>

#include "editor/panel/panel.hpp"
#include "editor/panel/panel_assets.hpp"
#include "editor/panel/widget_spots.hpp"
#include "framework/editor_host.hpp"
#include "processor/params.hpp"

namespace fusko::editor {

inline constexpr const char* context_menu_id = "carbon-fusko-prave-menu";

struct ScaleEntry {
  std::string_view label;
  framework::WindowSize size;  // what choosing it asks the host for
};
inline constexpr std::array<ScaleEntry, 2> scale_entries{{{"80 %", {1043, 324}}, {"100 %", {1304, 398}}}};
// Narrower windows show "80 %" as the current scale, wider ones "100 %".
inline constexpr float full_scale_min_width = 1174.0f;

class ContextMenu {
public:
  ContextMenu(processor::ProcessorParams& params, framework::EditContext& edit);

  // While the state holds a position, the menu anchored there (in the current
  // window); the position is cleared when the menu closes.
  void draw(PanelState& state, const PanelFrame& f, const PanelAssets& assets, WidgetSpots& spots);

private:
  void choose(const framework::Param& param, double normalised);
  void choose_scale(const ScaleEntry& entry);

  processor::ProcessorParams& params_;
  framework::EditContext& edit_;
  bool open_ = false;
};

}  // namespace fusko::editor
