#pragma once
// What an editor and the plug-in face offer each other, free of any window
// system or GUI toolkit: the editor changes parameters through gestures on
// an EditContext, and the face drives the editor's window through Editor.
// Everything here runs on the host's main thread.
#include <cstdint>
#include <memory>

#include "framework/param_set.hpp"

namespace fusko::framework {

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(WindowSize, WindowSize) = default;
};

// What an editor keeps from one window to the next (what the preset browser
// shows, say); the framework only holds it.
class EditorMemory {
public:
  virtual ~EditorMemory() = default;
};

// The editor's way to change parameters: every change is begin, one or more
// sets, end, for one parameter at a time; the host records it as one gesture.
class EditContext {
public:
  virtual ~EditContext() = default;

  virtual ParamSet& params() noexcept = 0;
  virtual void begin_gesture(const Param& param) noexcept = 0;
  // Normalised value 0 … 1; applied at once and reported to the host.
  virtual void set_normalised(const Param& param, double normalised) noexcept = 0;
  virtual void end_gesture(const Param& param) noexcept = 0;

  // Asks the host to give the editor window another size (a scale setting);
  // false when the host refuses or cannot resize.
  virtual bool request_resize(WindowSize size) noexcept = 0;

  // Lives as long as the context, which the plug-in instance owns: an editor
  // made again after its window was destroyed finds what the last one kept.
  std::unique_ptr<EditorMemory>& editor_memory() noexcept { return editor_memory_; }

private:
  std::unique_ptr<EditorMemory> editor_memory_;
};

// An editor window embedded in a window of the host's.
class Editor {
public:
  virtual ~Editor() = default;

  // parent: the native window handle the host gives (an X11 window id here).
  virtual bool open(std::uintptr_t parent) = 0;
  // Releases the window and every graphics resource; open may follow again.
  virtual void close() noexcept = 0;
  virtual bool is_open() const noexcept = 0;
  virtual void set_visible(bool visible) noexcept = 0;

  virtual WindowSize size() const noexcept = 0;
  // The nearest size the editor can take.
  virtual WindowSize adjust_size(WindowSize wanted) const noexcept = 0;
  virtual bool set_size(WindowSize size) noexcept = 0;
  // The host's word on the screen's scale (pixels per point, 2 at 200 %),
  // over whatever the system says; false when the editor cannot follow it.
  // The size reported from then on is the scaled one.
  virtual bool set_scale(double) noexcept { return false; }

  // The host's timer: handle waiting events and draw one frame.
  virtual void on_timer() noexcept = 0;
  virtual std::uint32_t timer_period_ms() const noexcept = 0;
  // A descriptor that becomes readable when window-system events wait (-1: none),
  // and what to do when it does.
  virtual int event_fd() const noexcept = 0;
  virtual void on_event_fd() noexcept = 0;
};

class Plugin;
using EditorFactory = std::unique_ptr<Editor> (*)(Plugin& plugin, EditContext& context);

}  // namespace fusko::framework
