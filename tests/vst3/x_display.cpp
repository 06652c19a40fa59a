#include "x_display.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace fusko::test::vst3 {

namespace {

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "x_display: %s\n", what);
  std::exit(1);
}

}  // namespace

XDisplay& XDisplay::get() {
  static XDisplay server;
  return server;
}

XDisplay::XDisplay() {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  int fds[2];
  if (pipe(fds) != 0) give_up("no pipe");
  pid_ = fork();
  if (pid_ < 0) give_up("cannot fork");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    const std::string fd = std::to_string(fds[1]);
    // -displayfd: the server picks a free display and writes its number when ready.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x900x24", "-nolisten", "tcp", "-noreset",
           "+extension", "GLX", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) give_up("Xvfb did not start (is the xvfb package installed?)");
  setenv("DISPLAY", (":" + number).c_str(), 1);
}

XDisplay::~XDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

ParentWindow::ParentWindow(int width, int height) {
  XDisplay::get();
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) give_up("cannot connect to the X server");
  const int screen = DefaultScreen(display_);
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, BlackPixel(display_, screen),
                                BlackPixel(display_, screen));
  XMapWindow(display_, window_);
  XSync(display_, False);
}

ParentWindow::~ParentWindow() {
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

Window ParentWindow::child() const {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XSync(display_, False);
  if (XQueryTree(display_, window_, &root, &parent, &children, &count) == 0) return 0;
  const Window first = count > 0 ? children[0] : 0;
  if (children != nullptr) XFree(children);
  return first;
}

bool ParentWindow::size_of(Window w, int& width, int& height) const {
  XWindowAttributes a{};
  XSync(display_, False);
  if (XGetWindowAttributes(display_, w, &a) == 0) return false;
  width = a.width;
  height = a.height;
  return true;
}

long ParentWindow::lit_pixels(int width, int height) const {
  XSync(display_, False);
  XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  long lit = 0;
  for (int y = 0; y < height; y += 4)
    for (int x = 0; x < width; x += 4) lit += (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
  XDestroyImage(image);
  return lit;
}

namespace {

void send_button(Display* d, Window target, int type, int x, int y) {
  XEvent e{};
  e.xbutton.type = type;
  e.xbutton.display = d;
  e.xbutton.window = target;
  e.xbutton.x = x;
  e.xbutton.y = y;
  e.xbutton.button = 1;
  e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
  e.xbutton.same_screen = True;
  XSendEvent(d, target, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
  XSync(d, False);
}

}  // namespace

void ParentWindow::press(Window target, int x, int y) const { send_button(display_, target, ButtonPress, x, y); }
void ParentWindow::release(Window target, int x, int y) const { send_button(display_, target, ButtonRelease, x, y); }

void ParentWindow::move(Window target, int x, int y, bool button_down) const {
  XEvent e{};
  e.xmotion.type = MotionNotify;
  e.xmotion.display = display_;
  e.xmotion.window = target;
  e.xmotion.x = x;
  e.xmotion.y = y;
  e.xmotion.state = button_down ? Button1Mask : 0;
  e.xmotion.same_screen = True;
  XSendEvent(display_, target, False, PointerMotionMask, &e);
  XSync(display_, False);
}

}  // namespace fusko::test::vst3
