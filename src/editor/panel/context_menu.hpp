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
  std::uint32_t percent;
  framework::WindowSize size;  // what choosing it asks the host for, in points
};
inline constexpr std::array<ScaleEntry, 5> scale_entries{{
    {"80 %", 80, {1043, 324}},
    {"100 %", 100, {1304, 398}},
    {"125 %", 125, {1630, 498}},
    {"150 %", 150, {1956, 597}},
    {"200 %", 200, {2608, 796}},
}};
// The entry shown as the current scale for a window width points wide: the
// one whose width is nearest (so "80 %" below 1174 points, "100 %" from there).
const ScaleEntry& scale_entry_for_width(float width) noexcept;

class ContextMenu {
public:
  ContextMenu(processor::ProcessorParams& params, framework::EditContext& edit);

  // While the state holds a position, the menu anchored there (in the current
  // window); the position is cleared when the menu closes.
  // host_scale: pixels per point of the window's screen.
  void draw(PanelState& state, const PanelFrame& f, float host_scale, const PanelAssets& assets, WidgetSpots& spots);

private:
  void choose(const framework::Param& param, double normalised);
  void choose_scale(const ScaleEntry& entry, float host_scale);

  processor::ProcessorParams& params_;
  framework::EditContext& edit_;
  bool open_ = false;
};

}  // namespace fusko::editor
