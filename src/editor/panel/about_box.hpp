#pragma once
// The about box: maker, product and version, what the plug-in does, where
// it runs, its web address (a link), how to reach the settings, the support
// address and the legal notice. Anchored at the panel's centre; CLOSE, a
// click outside it or the logo closes it.
#include "editor/panel/panel.hpp"
#include "editor/panel/panel_assets.hpp"
#include "editor/panel/widget_spots.hpp"

namespace fusko::editor {

inline constexpr const char* about_box_id = "carbon-fusko-about";

class AboutBox {
public:
  // While the state says so, the box in the current window; clears the flag
  // when the box closes.
  void draw(PanelState& state, const PanelFrame& f, const PanelAssets& assets, WidgetSpots& spots);

private:
  bool open_ = false;
};

}  // namespace fusko::editor
