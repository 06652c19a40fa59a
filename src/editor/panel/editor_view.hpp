#pragma once
// What one open editor window shows, in its own GUI context: the top bar and,
// below it, the panel, with the right-click menu and the about box
// over them. Owns the toolkit context, its OpenGL renderer and the panel's
// assets; knows nothing of the window system.
#include <imgui.h>

#include "editor/panel/about_box.hpp"
#include "editor/panel/context_menu.hpp"
#include "editor/panel/panel.hpp"
#include "editor/panel/panel_assets.hpp"
#include "editor/panel/preset_browser.hpp"
#include "editor/panel/top_bar.hpp"
#include "editor/panel/widget_spots.hpp"
#include "editor/platform/imgui_input.hpp"
#include "framework/editor_host.hpp"
#include "processor/meters.hpp"
#include "processor/params.hpp"

namespace fusko::editor {

class EditorView {
public:
  // The browser belongs to the plug-in instance and outlives the view.
  EditorView(framework::EditContext& edit, processor::ProcessorParams& params, const processor::MeterBlock& meters,
             PresetBrowser& browser);
  ~EditorView();
  EditorView(const EditorView&) = delete;
  EditorView& operator=(const EditorView&) = delete;

  // With this view's OpenGL context current.
  bool init_gl();
  void release_gl() noexcept;
  // Applies waiting input, lays out and paints one frame of width x height
  // pixels; now is a monotonic time in seconds (double-clicks are timed with it).
  void frame(int width, int height, double now);
  // Pixels per point of the screen the window is on (1 unless the host or the
  // system says otherwise).
  void set_host_scale(float scale) noexcept {
    host_scale_ = scale;
    panel_.set_host_scale(scale);
  }
  const PanelAssets& assets() const noexcept { return assets_; }

  platform::ImGuiInputFeed& input() noexcept { return input_; }
  platform::Cursor cursor() const noexcept { return cursor_; }
  bool wants_keyboard() const noexcept { return wants_keyboard_; }
  Panel& panel() noexcept { return panel_; }
  const WidgetSpots& spots() const noexcept { return spots_; }

private:
  ImGuiContext* context_;
  Panel panel_;
  TopBar top_bar_;
  ContextMenu menu_;
  AboutBox about_;
  WidgetSpots spots_;
  PanelAssets assets_;
  platform::ImGuiInputFeed input_;
  ImGuiStyle base_style_;  // the 100 % style; the context's copy is scaled
  float style_scale_ = 1.0f;
  float host_scale_ = 1.0f;
  bool gl_ready_ = false;
  double last_time_ = -1.0;
  platform::Cursor cursor_ = platform::Cursor::arrow;
  bool wants_keyboard_ = false;
};

}  // namespace fusko::editor
