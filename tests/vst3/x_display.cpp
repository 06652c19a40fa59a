/*
 * Reads back an editor window's size from the X server and estimates from a screenshot how much
 * has been drawn.
 */
#include "x_display.hpp"

#include <X11/Xutil.h>

#include <algorithm>

namespace fusko::test::vst3 {

bool ParentWindow::size_of(Window w, int& width, int& height) const {
  // Waits until the server has handled earlier requests, so a resize just sent through this
  // connection counts.
  XSync(display(), False);
  XWindowAttributes a{};
  if (XGetWindowAttributes(display(), w, &a) == 0) return false;
  width = a.width;
  height = a.height;
  return true;
}

long ParentWindow::lit_pixels(int width, int height) const {
  int w = 0, h = 0;
  const std::vector<std::uint8_t> rgba = window_.screenshot(w, h);
  long lit = 0;
  for (int y = 0; y < std::min(height, h); y += 4)
    for (int x = 0; x < std::min(width, w); x += 4) {
      const std::size_t p = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
      // Alpha is ignored; an 8 x 8 area yields at most 4.
      lit += (rgba[p] | rgba[p + 1] | rgba[p + 2]) != 0;
    }
  return lit;
}

}  // namespace fusko::test::vst3
