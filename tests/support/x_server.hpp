#pragma once
// A private headless X server for one test program: Xvfb on a display number
// it picks itself, with Mesa's software OpenGL, started before the first test
// and stopped after the last. DISPLAY points at it while it runs.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fusko::test {

class XServer {
public:
  // Starts the server once per process; aborts the test program if it cannot.
  static XServer& get();
  ~XServer();

  const std::string& display_name() const noexcept { return name_; }

private:
  XServer();
  pid_t pid_ = -1;
  std::string name_;
};

// A top-level window standing in for the host's editor frame, on a display
// connection of the test's own.
class HostWindow {
public:
  HostWindow(int width, int height, int x = 0, int y = 0);  // windows that overlap hide each other's pixels
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  Display* display() const noexcept { return display_; }
  Window window() const noexcept { return window_; }
  // The first child window (the embedded editor), 0 when there is none.
  Window child() const;
  // What the X server shows in the window now, as RGBA rows.
  std::vector<std::uint8_t> screenshot(int& width, int& height) const;

private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// Pointer and key events sent to a window through the X server, so that they
// reach the editor through its real event path.
class Pointer {
public:
  Pointer(Display* d, Window target) : display_(d), target_(target) {}
  void move(int x, int y, unsigned state = 0);
  void press(int button, int x, int y, unsigned state = 0);
  void release(int button, int x, int y, unsigned state = 0);
  void key(unsigned long keysym, bool down, unsigned state = 0);

private:
  void send_button(int type, int button, int x, int y, unsigned state);
  void send(XEvent& e, long mask);
  Display* display_;
  Window target_;
};

// A window's XEmbed information (_XEMBED_INFO); nullopt when it has none of
// the protocol's form (type _XEMBED_INFO, two 32-bit items).
struct XEmbedInfo {
  unsigned long version;
  unsigned long flags;  // bit 0: XEMBED_MAPPED
};
std::optional<XEmbedInfo> xembed_info(Display* d, Window w);

bool write_png(const std::string& path, const std::vector<std::uint8_t>& rgba, int width, int height);

}  // namespace fusko::test
