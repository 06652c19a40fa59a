#include "support/x_server.hpp"

#include <X11/Xutil.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fusko::test {

namespace {

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "x_server: %s\n", what);
  std::exit(1);
}

}  // namespace

XServer& XServer::get() {
  static XServer server;
  return server;
}

XServer::XServer() {
  // Software OpenGL everywhere, whatever the machine has.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  int fds[2];
  if (pipe(fds) != 0) give_up("no pipe");
  pid_ = fork();
  if (pid_ < 0) give_up("cannot fork");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test program
    close(fds[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
           "-noreset", "+extension", "GLX", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // Xvfb writes the display number it chose once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) give_up("Xvfb did not start (is the xvfb package installed?)");
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
}

XServer::~XServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

HostWindow::HostWindow(int width, int height, int x, int y) {
  XServer::get();
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) give_up("cannot connect to the X server");
  const int screen = DefaultScreen(display_);
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, BlackPixel(display_, screen),
                                BlackPixel(display_, screen));
  XMapWindow(display_, window_);
  XSync(display_, False);
}

HostWindow::~HostWindow() {
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

Window HostWindow::child() const {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XSync(display_, False);
  if (XQueryTree(display_, window_, &root, &parent, &children, &count) == 0) return 0;
  const Window first = count > 0 ? children[0] : 0;
  if (children != nullptr) XFree(children);
  return first;
}

std::optional<XEmbedInfo> xembed_info(Display* d, Window w) {
  const Atom info = XInternAtom(d, "_XEMBED_INFO", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<XEmbedInfo> out;
  if (XGetWindowProperty(d, w, info, 0, 2, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      type == info && format == 32 && count == 2) {
    const auto* v = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items over as longs
    out = XEmbedInfo{static_cast<unsigned long>(v[0]), static_cast<unsigned long>(v[1])};
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::vector<std::uint8_t> HostWindow::screenshot(int& width, int& height) const {
  XWindowAttributes a{};
  XSync(display_, False);
  XGetWindowAttributes(display_, window_, &a);
  width = a.width;
  height = a.height;
  XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (image == nullptr) return {};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
      o[0] = static_cast<std::uint8_t>((p & image->red_mask) >> 16);
      o[1] = static_cast<std::uint8_t>((p & image->green_mask) >> 8);
      o[2] = static_cast<std::uint8_t>(p & image->blue_mask);
      o[3] = 255;
    }
  XDestroyImage(image);
  return out;
}

void Pointer::send(XEvent& e, long mask) {
  XSendEvent(display_, target_, False, mask, &e);
  XSync(display_, False);
}

void Pointer::move(int x, int y, unsigned state) {
  XEvent e{};
  e.xmotion.type = MotionNotify;
  e.xmotion.display = display_;
  e.xmotion.window = target_;
  e.xmotion.x = x;
  e.xmotion.y = y;
  e.xmotion.state = state;
  e.xmotion.same_screen = True;
  send(e, PointerMotionMask);
}

void Pointer::press(int button, int x, int y, unsigned state) { send_button(ButtonPress, button, x, y, state); }

void Pointer::release(int button, int x, int y, unsigned state) { send_button(ButtonRelease, button, x, y, state); }

void Pointer::send_button(int type, int button, int x, int y, unsigned state) {
  XEvent e{};
  e.xbutton.type = type;
  e.xbutton.display = display_;
  e.xbutton.window = target_;
  e.xbutton.x = x;
  e.xbutton.y = y;
  e.xbutton.button = static_cast<unsigned>(button);
  e.xbutton.state = state;
  e.xbutton.same_screen = True;
  send(e, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask);
}

void Pointer::key(unsigned long keysym, bool down, unsigned state) {
  XEvent e{};
  e.xkey.type = down ? KeyPress : KeyRelease;
  e.xkey.display = display_;
  e.xkey.window = target_;
  e.xkey.keycode = XKeysymToKeycode(display_, keysym);
  e.xkey.state = state;
  e.xkey.same_screen = True;
  send(e, down ? KeyPressMask : KeyReleaseMask);
}

bool write_png(const std::string& path, const std::vector<std::uint8_t>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
      row[x] = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
  }
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace fusko::test
