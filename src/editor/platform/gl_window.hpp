#pragma once
// A child window with its own OpenGL context, embedded in a window the host
// owns. On Linux it is an X11 window with GLX on a display connection of its
// own, so that several editors (and the host) never share window-system or GL
// state. Everything runs on the thread that created it: the host's main
// thread, from its timer and file-descriptor callbacks.
#include <cstdint>
#include <memory>
#include <vector>

#include "editor/platform/input.hpp"

namespace fusko::editor::platform {

struct PixelSize {
  int width = 0;
  int height = 0;
};

class GlWindow {
public:
  // Null when the display cannot be opened, the parent does not exist or no
  // suitable OpenGL configuration is offered.
  static std::unique_ptr<GlWindow> create(std::uintptr_t parent, PixelSize size);
  ~GlWindow();
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;

  std::uintptr_t native() const noexcept;
  PixelSize size() const noexcept;
  void resize(PixelSize size) noexcept;
  void set_visible(bool visible) noexcept;
  // Pixels per point of the screen the window is on, as the system tells it
  // (it changes when the window moves to another monitor); 0 when the system
  // says nothing.
  double system_scale() const noexcept;

  // The window-system connection; readable when events are waiting.
  int event_fd() const noexcept;
  // Moves every waiting event into out, translated.
  void poll(std::vector<InputEvent>& out);

  // Makes this window's context current, remembering whatever was current
  // (the host may draw with OpenGL too); end_gl puts that back.
  bool begin_gl() noexcept;
  void end_gl() noexcept;
  void swap() noexcept;
  // The frame just drawn, before swap(): width x height RGBA rows, top row first.
  void read_pixels(std::vector<std::uint8_t>& rgba) const;

  void set_cursor(Cursor cursor) noexcept;
  // Keyboard focus while a text field wants typing; given back to the parent after.
  void want_keyboard(bool want) noexcept;

  struct Impl;

private:
  explicit GlWindow(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fusko::editor::platform
