#pragma once
// A private headless X server for one test program (Xvfb on a display it
// picks itself, software OpenGL), a window standing in for the host's editor
// frame, and pointer events sent through the server to the embedded editor.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <string>

namespace fusko::test::vst3 {

class XDisplay {
public:
  // Starts the server once per process; aborts the program if it cannot.
  static XDisplay& get();
  ~XDisplay();

private:
  XDisplay();
  pid_t pid_ = -1;
};

class ParentWindow {
public:
  ParentWindow(int width, int height);
  ~ParentWindow();
  ParentWindow(const ParentWindow&) = delete;
  ParentWindow& operator=(const ParentWindow&) = delete;

  Display* display() const noexcept { return display_; }
  Window window() const noexcept { return window_; }
  // The embedded editor's window (the first child), 0 when there is none.
  Window child() const;
  bool size_of(Window w, int& width, int& height) const;
  // Pixels that are not black in the window's top-left width x height.
  long lit_pixels(int width, int height) const;
  void press(Window target, int x, int y) const;
  void move(Window target, int x, int y, bool button_down) const;
  void release(Window target, int x, int y) const;

private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

}  // namespace fusko::test::vst3
