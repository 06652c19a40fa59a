#pragma once
// The VST3 view tests' window standing in for the host's editor frame, on the
// shared private X server (tests/support/x_server.hpp), with what the tests
// read back from it and the pointer events they send through it.
#include <X11/Xlib.h>

#include "support/x_server.hpp"

namespace fusko::test::vst3 {

class ParentWindow {
public:
  ParentWindow(int width, int height) : window_(width, height) {}

  Display* display() const noexcept { return window_.display(); }
  Window window() const noexcept { return window_.window(); }
  // The embedded editor's window (the first child), 0 when there is none.
  Window child() const { return window_.child(); }
  bool size_of(Window w, int& width, int& height) const;
  // Pixels that are not black in the window's top-left width x height (every fourth row and column).
  long lit_pixels(int width, int height) const;
  void press(Window target, int x, int y) const { Pointer(display(), target).press(1, x, y); }
  void move(Window target, int x, int y, bool button_down) const {
    Pointer(display(), target).move(x, y, button_down ? Button1Mask : 0);
  }
  void release(Window target, int x, int y) const { Pointer(display(), target).release(1, x, y, Button1Mask); }

private:
  HostWindow window_;
};

}  // namespace fusko::test::vst3
