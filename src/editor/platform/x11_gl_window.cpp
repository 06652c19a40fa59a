// GlWindow on X11 with GLX.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <array>
#include <cstring>

#include "editor/platform/gl_window.hpp"

namespace fusko::editor::platform {

namespace {

// Xlib's default error handler ends the process; a plug-in must not take its
// host down because a window vanished under it. The handler is process-wide,
// so it is installed only around our own requests and restored after.
int trapped_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++trapped_errors;
  return 0;
}

class ErrorTrap {
public:
  explicit ErrorTrap(Display* d) : display_(d), previous_(XSetErrorHandler(count_error)) { trapped_errors = 0; }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  bool failed() {
    XSync(display_, False);
    return trapped_errors != 0;
  }

private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*);
};

constexpr long event_mask = ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask |
                            ButtonReleaseMask | KeyPressMask | KeyReleaseMask | LeaveWindowMask | FocusChangeMask;

Modifiers modifiers_of(unsigned state) {
  Modifiers m;
  m.shift = (state & ShiftMask) != 0;
  m.ctrl = (state & ControlMask) != 0;
  m.alt = (state & Mod1Mask) != 0;
  m.super = (state & Mod4Mask) != 0;
  return m;
}

Key key_of(KeySym sym) {
  switch (sym) {
    case XK_Tab: case XK_ISO_Left_Tab: return Key::tab;
    case XK_Left: case XK_KP_Left: return Key::left;
    case XK_Right: case XK_KP_Right: return Key::right;
    case XK_Up: case XK_KP_Up: return Key::up;
    case XK_Down: case XK_KP_Down: return Key::down;
    case XK_Page_Up: return Key::page_up;
    case XK_Page_Down: return Key::page_down;
    case XK_Home: return Key::home;
    case XK_End: return Key::end;
    case XK_Insert: return Key::insert;
    case XK_Delete: case XK_KP_Delete: return Key::del;
    case XK_BackSpace: return Key::backspace;
    case XK_space: return Key::space;
    case XK_Return: return Key::enter;
    case XK_Escape: return Key::escape;
    case XK_KP_Enter: return Key::keypad_enter;
    case XK_a: case XK_A: return Key::a;
    case XK_c: case XK_C: return Key::c;
    case XK_v: case XK_V: return Key::v;
    case XK_x: case XK_X: return Key::x;
    case XK_y: case XK_Y: return Key::y;
    case XK_z: case XK_Z: return Key::z;
    default: return Key::none;
  }
}

// Latin-1 keysyms are their code points; others carry it above 0x01000000.
std::uint32_t codepoint_of(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return static_cast<std::uint32_t>(sym);
  if ((sym & 0xff000000) == 0x01000000) return static_cast<std::uint32_t>(sym & 0x00ffffff);
  return 0;
}

unsigned cursor_shape(Cursor c) {
  switch (c) {
    case Cursor::hand: return XC_hand2;
    case Cursor::text: return XC_xterm;
    case Cursor::resize_all: return XC_fleur;
    case Cursor::resize_ns: return XC_sb_v_double_arrow;
    case Cursor::resize_ew: return XC_sb_h_double_arrow;
    case Cursor::not_allowed: return XC_X_cursor;
    case Cursor::arrow: break;
  }
  return XC_left_ptr;
}

// XEmbed's client information: protocol version 0 and whether the client
// wants to be mapped. Embedders that follow XEmbed read it before they show
// the child, and some refuse a child without it.
void set_xembed_info(Display* d, Window w, bool mapped) {
  constexpr long xembed_mapped = 1L << 0;
  const Atom info = XInternAtom(d, "_XEMBED_INFO", False);
  const long data[2] = {0, mapped ? xembed_mapped : 0};
  XChangeProperty(d, w, info, info, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(data), 2);
}

using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
using SwapIntervalMesa = int (*)(unsigned);

}  // namespace

struct GlWindow::Impl {
  Display* display = nullptr;
  Window parent = 0;
  Window window = 0;
  Colormap colormap = 0;
  GLXContext context = nullptr;
  PixelSize size;
  std::array<::Cursor, 7> cursors{};
  Cursor shown = Cursor::arrow;
  bool keyboard = false;
  // What was current before begin_gl.
  Display* saved_display = nullptr;
  GLXDrawable saved_drawable = 0;
  GLXContext saved_context = nullptr;
  bool current = false;

  ~Impl() {
    if (display == nullptr) return;
    {
      // The host may already have destroyed the parent, and our window with it.
      ErrorTrap trap(display);
      if (context != nullptr) {
        if (glXGetCurrentContext() == context) glXMakeCurrent(display, 0, nullptr);
        glXDestroyContext(display, context);
      }
      for (::Cursor c : cursors)
        if (c != 0) XFreeCursor(display, c);
      if (window != 0) XDestroyWindow(display, window);
      if (colormap != 0) XFreeColormap(display, colormap);
    }
    XCloseDisplay(display);
  }
};

GlWindow::GlWindow(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
GlWindow::~GlWindow() = default;

std::unique_ptr<GlWindow> GlWindow::create(std::uintptr_t parent, PixelSize size) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(nullptr);
  if (impl->display == nullptr || parent == 0) return nullptr;
  Display* d = impl->display;
  ErrorTrap trap(d);
  impl->parent = static_cast<Window>(parent);
  impl->size = {size.width > 0 ? size.width : 1, size.height > 0 ? size.height : 1};

  const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                            GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                            GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), attributes, &count);
  if (configs == nullptr || count == 0) return nullptr;
  const GLXFBConfig config = configs[0];
  XFree(configs);
  XVisualInfo* visual = glXGetVisualFromFBConfig(d, config);
  if (visual == nullptr) return nullptr;

  impl->colormap = XCreateColormap(d, impl->parent, visual->visual, AllocNone);
  XSetWindowAttributes wa{};
  wa.colormap = impl->colormap;
  wa.event_mask = event_mask;
  wa.border_pixel = 0;
  wa.background_pixel = 0;
  impl->window = XCreateWindow(d, impl->parent, 0, 0, static_cast<unsigned>(impl->size.width),
                               static_cast<unsigned>(impl->size.height), 0, visual->depth, InputOutput,
                               visual->visual, CWColormap | CWEventMask | CWBorderPixel | CWBackPixel, &wa);
  XFree(visual);
  if (trap.failed()) {
    impl->window = 0;  // the parent was not a window of this display
    return nullptr;
  }
  impl->context = glXCreateNewContext(d, config, GLX_RGBA_TYPE, nullptr, True);
  if (impl->context == nullptr || trap.failed()) return nullptr;
  set_xembed_info(d, impl->window, true);
  XMapWindow(d, impl->window);
  XSync(d, False);

  auto window = std::unique_ptr<GlWindow>(new GlWindow(std::move(impl)));
  // Never wait for the display's refresh inside the host's main-thread callback.
  if (window->begin_gl()) {
    const auto* ext = reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT");
    const auto* mesa = reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA");
    const char* extensions = glXQueryExtensionsString(d, DefaultScreen(d));
    if (extensions != nullptr && std::strstr(extensions, "GLX_EXT_swap_control") != nullptr) {
      if (auto fn = reinterpret_cast<SwapIntervalExt>(glXGetProcAddressARB(ext))) fn(d, window->impl_->window, 0);
    } else if (extensions != nullptr && std::strstr(extensions, "GLX_MESA_swap_control") != nullptr) {
      if (auto fn = reinterpret_cast<SwapIntervalMesa>(glXGetProcAddressARB(mesa))) fn(0);
    }
    window->end_gl();
  }
  return window;
}

std::uintptr_t GlWindow::native() const noexcept { return impl_->window; }
PixelSize GlWindow::size() const noexcept { return impl_->size; }

void GlWindow::resize(PixelSize size) noexcept {
  if (size.width <= 0 || size.height <= 0) return;
  impl_->size = size;
  ErrorTrap trap(impl_->display);
  XResizeWindow(impl_->display, impl_->window, static_cast<unsigned>(size.width),
                static_cast<unsigned>(size.height));
  XFlush(impl_->display);
}

// X11 has no scale of its own to tell; it comes from the host's sizes or the user.
double GlWindow::system_scale() const noexcept { return 0.0; }

void GlWindow::set_visible(bool visible) noexcept {
  ErrorTrap trap(impl_->display);
  set_xembed_info(impl_->display, impl_->window, visible);
  if (visible)
    XMapWindow(impl_->display, impl_->window);
  else
    XUnmapWindow(impl_->display, impl_->window);
  XFlush(impl_->display);
}

int GlWindow::event_fd() const noexcept { return ConnectionNumber(impl_->display); }

void GlWindow::poll(std::vector<InputEvent>& out) {
  Display* d = impl_->display;
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.xany.window != impl_->window) continue;
    InputEvent ev;
    switch (e.type) {
      case MotionNotify:
        ev.kind = InputEvent::Kind::motion;
        ev.x = static_cast<float>(e.xmotion.x);
        ev.y = static_cast<float>(e.xmotion.y);
        ev.mods = modifiers_of(e.xmotion.state);
        out.push_back(ev);
        break;
      case ButtonPress:
      case ButtonRelease: {
        const unsigned b = e.xbutton.button;
        ev.x = static_cast<float>(e.xbutton.x);
        ev.y = static_cast<float>(e.xbutton.y);
        ev.mods = modifiers_of(e.xbutton.state);
        if (b >= 4 && b <= 7) {
          if (e.type == ButtonRelease) break;
          ev.kind = InputEvent::Kind::wheel;
          ev.wheel_y = b == 4 ? 1.0f : b == 5 ? -1.0f : 0.0f;
          ev.wheel_x = b == 6 ? -1.0f : b == 7 ? 1.0f : 0.0f;
        } else if (b >= 1 && b <= 3) {
          ev.kind = InputEvent::Kind::button;
          ev.button = b == 1 ? MouseButton::left : b == 3 ? MouseButton::right : MouseButton::middle;
          ev.down = e.type == ButtonPress;
        } else {
          break;
        }
        out.push_back(ev);
        break;
      }
      case KeyPress:
      case KeyRelease: {
        char text[16];
        KeySym sym = 0;
        XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
        ev.kind = InputEvent::Kind::key;
        ev.key = key_of(sym);
        ev.down = e.type == KeyPress;
        ev.mods = modifiers_of(e.xkey.state);
        if (sym == XK_Shift_L || sym == XK_Shift_R) ev.mods.shift = ev.down;
        if (sym == XK_Control_L || sym == XK_Control_R) ev.mods.ctrl = ev.down;
        if (sym == XK_Alt_L || sym == XK_Alt_R) ev.mods.alt = ev.down;
        out.push_back(ev);
        const std::uint32_t cp = codepoint_of(sym);
        if (e.type == KeyPress && cp != 0 && !ev.mods.ctrl) {
          InputEvent t;
          t.kind = InputEvent::Kind::text;
          t.codepoint = cp;
          t.mods = ev.mods;
          out.push_back(t);
        }
        break;
      }
      case LeaveNotify:
        ev.kind = InputEvent::Kind::leave;
        out.push_back(ev);
        break;
      case ConfigureNotify:
        impl_->size = {e.xconfigure.width, e.xconfigure.height};
        break;
      default:
        break;
    }
  }
}

bool GlWindow::begin_gl() noexcept {
  Impl& w = *impl_;
  w.saved_context = glXGetCurrentContext();
  w.saved_drawable = glXGetCurrentDrawable();
  w.saved_display = glXGetCurrentDisplay();
  w.current = glXMakeCurrent(w.display, w.window, w.context) == True;
  return w.current;
}

void GlWindow::end_gl() noexcept {
  Impl& w = *impl_;
  if (!w.current) return;
  if (w.saved_context != nullptr && w.saved_display != nullptr)
    glXMakeCurrent(w.saved_display, w.saved_drawable, w.saved_context);
  else
    glXMakeCurrent(w.display, 0, nullptr);
  w.current = false;
}

void GlWindow::swap() noexcept {
  glXSwapBuffers(impl_->display, impl_->window);
  // Software GL presents with X requests on our connection: see them done
  // before the host looks at its window.
  XSync(impl_->display, False);
}

void GlWindow::read_pixels(std::vector<std::uint8_t>& rgba) const {
  const auto [w, h] = impl_->size;
  rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  // OpenGL counts rows from the bottom.
  for (int y = 0; y < h / 2; ++y) {
    std::uint8_t* a = rgba.data() + static_cast<std::size_t>(y) * row.size();
    std::uint8_t* b = rgba.data() + static_cast<std::size_t>(h - 1 - y) * row.size();
    std::memcpy(row.data(), a, row.size());
    std::memcpy(a, b, row.size());
    std::memcpy(b, row.data(), row.size());
  }
}

void GlWindow::set_cursor(Cursor cursor) noexcept {
  Impl& w = *impl_;
  if (cursor == w.shown) return;
  auto& slot = w.cursors[static_cast<std::size_t>(cursor)];
  if (slot == 0) slot = XCreateFontCursor(w.display, cursor_shape(cursor));
  XDefineCursor(w.display, w.window, slot);
  XFlush(w.display);
  w.shown = cursor;
}

void GlWindow::want_keyboard(bool want) noexcept {
  Impl& w = *impl_;
  if (want == w.keyboard) return;
  w.keyboard = want;
  ErrorTrap trap(w.display);
  XSetInputFocus(w.display, want ? w.window : w.parent, RevertToParent, CurrentTime);
}

}  // namespace fusko::editor::platform
