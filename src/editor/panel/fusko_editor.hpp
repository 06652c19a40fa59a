#pragma once
// FUSKO's editor as the plug-in face sees it: the embedded window with its
// own OpenGL and GUI contexts, opened at the size saved in the state (in
// points, times the screen's scale), drawn on every tick of the host's timer. The preset browser it shows is kept in
// the edit context, so it lives as long as the plug-in instance.
#include <chrono>
#include <memory>

#include "editor/panel/editor_view.hpp"
#include "editor/panel/preset_browser.hpp"
#include "editor/platform/gl_window.hpp"
#include "framework/editor_host.hpp"
#include "processor/meters.hpp"
#include "processor/params.hpp"

namespace fusko::editor {

class FuskoEditor final : public framework::Editor {
public:
  FuskoEditor(processor::ProcessorParams& params, const processor::MeterBlock& meters,
              framework::EditContext& edit);
  ~FuskoEditor() override;

  bool open(std::uintptr_t parent) override;
  void close() noexcept override;
  bool is_open() const noexcept override { return window_ != nullptr; }
  void set_visible(bool visible) noexcept override;

  framework::WindowSize size() const noexcept override;
  framework::WindowSize adjust_size(framework::WindowSize wanted) const noexcept override;
  bool set_size(framework::WindowSize size) noexcept override;
  bool set_scale(double scale) noexcept override;
  // Pixels per point in use: the host's word, else the window's screen, else 1.
  double screen_scale() const noexcept;

  void on_timer() noexcept override;
  std::uint32_t timer_period_ms() const noexcept override { return 16; }
  int event_fd() const noexcept override;
  void on_event_fd() noexcept override;

  // Handles waiting events and draws one frame at the given time (seconds);
  // on_timer uses the steady clock. Tests drive frames through this.
  void frame_at(double now);
  // With the window's OpenGL context current right after frame_at's drawing:
  // the frame as RGBA rows. Empty when closed.
  std::vector<std::uint8_t> capture(double now);
  platform::GlWindow* window() noexcept { return window_.get(); }
  EditorView* view() noexcept { return view_.get(); }
  PresetBrowser& browser() noexcept { return browser_; }

private:
  void pump();
  void draw(double now, std::vector<std::uint8_t>* pixels);
  // Keeps the window's size in points across a change of the screen's scale.
  void rescale(double before) noexcept;
  // The window moved to a screen of another scale: follow it unless the host
  // has said otherwise, and ask the host for the new size.
  void follow_system_scale() noexcept;

  processor::ProcessorParams& params_;
  const processor::MeterBlock& meters_;
  framework::EditContext& edit_;
  PresetBrowser& browser_;
  std::unique_ptr<platform::GlWindow> window_;
  std::unique_ptr<EditorView> view_;
  std::vector<platform::InputEvent> events_;
  framework::WindowSize size_{};  // current size in pixels while open
  double host_scale_ = 0.0;      // 0: the host never said
  double system_scale_ = 0.0;    // the window's screen; 0: unknown
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

}  // namespace fusko::editor
