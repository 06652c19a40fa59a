#pragma once
// The bar above the panel (30 points at 100 %): the preset browser (category, preset,
// the two arrows, Save, Save as…, Delete and the status line), or in its
// place the save dialog. Drawn every frame from the instance's PresetBrowser.
#include "editor/panel/preset_browser.hpp"
#include "editor/panel/widget_spots.hpp"
#include "framework/editor_host.hpp"
#include "processor/params.hpp"

namespace fusko::editor {

// Applying a preset as the editor changes parameters: one gesture each.
class GestureSetting final : public ParamSettingContext {
public:
  explicit GestureSetting(framework::EditContext& edit) : edit_(edit) {}
  void begin_gesture(const framework::Param& p) override { edit_.begin_gesture(p); }
  void set_normalised(const framework::Param& p, double n) override { edit_.set_normalised(p, n); }
  void end_gesture(const framework::Param& p) override { edit_.end_gesture(p); }

private:
  framework::EditContext& edit_;
};

class TopBar {
public:
  TopBar(PresetBrowser& browser, const processor::ProcessorParams& params, framework::EditContext& edit);

  // Lays the bar out across the top of the current window, width points wide,
  // with every size of the 100 % layout times scale (see top_bar_scale).
  void draw(float width, float scale, WidgetSpots& spots);

private:
  void draw_browser(WidgetSpots& spots);
  void draw_save_dialog(WidgetSpots& spots);  // save_dialog.cpp

  PresetBrowser& browser_;
  const processor::ProcessorParams& params_;
  GestureSetting setting_;
  float scale_ = 1.0f;
};

}  // namespace fusko::editor
