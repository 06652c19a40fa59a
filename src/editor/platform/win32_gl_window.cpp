// GlWindow on Windows: a child window of the host's HWND with a WGL context.
// The host's message loop dispatches our window's messages on its GUI
// thread; the window procedure queues them as InputEvents for poll().
#include <windows.h>
#include <windowsx.h>

#include <GL/gl.h>

#include <array>
#include <cstring>
#include <string>

#include "editor/platform/gl_window.hpp"
#include "editor/platform/wgl_functions.hpp"

namespace fusko::editor::platform {

namespace {

Modifiers current_modifiers() {
  Modifiers m;
  m.shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  m.ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  m.alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  m.super = ((GetKeyState(VK_LWIN) | GetKeyState(VK_RWIN)) & 0x8000) != 0;
  return m;
}

Key key_of(WPARAM vk, LPARAM lp) {
  const bool extended = (lp & (1 << 24)) != 0;
  switch (vk) {
    case VK_TAB: return Key::tab;
    case VK_LEFT: return Key::left;
    case VK_RIGHT: return Key::right;
    case VK_UP: return Key::up;
    case VK_DOWN: return Key::down;
    case VK_PRIOR: return Key::page_up;
    case VK_NEXT: return Key::page_down;
    case VK_HOME: return Key::home;
    case VK_END: return Key::end;
    case VK_INSERT: return Key::insert;
    case VK_DELETE: return Key::del;
    case VK_BACK: return Key::backspace;
    case VK_SPACE: return Key::space;
    case VK_RETURN: return extended ? Key::keypad_enter : Key::enter;
    case VK_ESCAPE: return Key::escape;
    case 'A': return Key::a;
    case 'C': return Key::c;
    case 'V': return Key::v;
    case 'X': return Key::x;
    case 'Y': return Key::y;
    case 'Z': return Key::z;
    default: return Key::none;
  }
}

// The system's cursors are numbered resources.
LPCWSTR cursor_shape(Cursor c) {
  switch (c) {
    case Cursor::hand: return MAKEINTRESOURCEW(32649);         // IDC_HAND
    case Cursor::text: return MAKEINTRESOURCEW(32513);         // IDC_IBEAM
    case Cursor::resize_all: return MAKEINTRESOURCEW(32646);   // IDC_SIZEALL
    case Cursor::resize_ns: return MAKEINTRESOURCEW(32645);    // IDC_SIZENS
    case Cursor::resize_ew: return MAKEINTRESOURCEW(32644);    // IDC_SIZEWE
    case Cursor::not_allowed: return MAKEINTRESOURCEW(32648);  // IDC_NO
    case Cursor::arrow: break;
  }
  return MAKEINTRESOURCEW(32512);  // IDC_ARROW
}

HMODULE this_module() {
  HMODULE m = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&this_module), &m);
  return m;
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);

// Per-monitor DPI where the system has it (Windows 10 1607 and later), found
// at run time so that the module still loads on older systems.
struct DpiFunctions {
  using SetThreadContext = HANDLE(WINAPI*)(HANDLE);
  using ForWindow = UINT(WINAPI*)(HWND);
  SetThreadContext set_thread_context = nullptr;
  ForWindow for_window = nullptr;
};

const DpiFunctions& dpi_functions() {
  static const DpiFunctions functions = [] {
    DpiFunctions f;
    if (const HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
      f.set_thread_context = reinterpret_cast<DpiFunctions::SetThreadContext>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")));
      f.for_window =
          reinterpret_cast<DpiFunctions::ForWindow>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    }
    return f;
  }();
  return functions;
}

// The awareness contexts' published values: per monitor (version 2, then 1).
const HANDLE per_monitor_aware_v2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
const HANDLE per_monitor_aware = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
constexpr UINT message_dpi_changed = 0x02E0;               // WM_DPICHANGED, top-level windows
constexpr UINT message_dpi_changed_after_parent = 0x02E3;  // WM_DPICHANGED_AFTERPARENT, child windows

// Windows made on this thread in the scope are per-monitor DPI aware, where
// the host's window lets them be; the thread's own awareness is put back.
class PerMonitorAwareness {
public:
  PerMonitorAwareness() {
    const auto set = dpi_functions().set_thread_context;
    if (set == nullptr) return;
    previous_ = set(per_monitor_aware_v2);
    if (previous_ == nullptr) previous_ = set(per_monitor_aware);
  }
  ~PerMonitorAwareness() {
    if (previous_ != nullptr) dpi_functions().set_thread_context(previous_);
  }
  PerMonitorAwareness(const PerMonitorAwareness&) = delete;
  PerMonitorAwareness& operator=(const PerMonitorAwareness&) = delete;

private:
  HANDLE previous_ = nullptr;
};

// 0 where the system cannot tell.
UINT dpi_of(HWND window) {
  const auto for_window = dpi_functions().for_window;
  return for_window != nullptr ? for_window(window) : 0;
}

// One class per loaded module: two builds (or two plug-ins made from this
// code) in one host must not share a window procedure.
const wchar_t* window_class() {
  static const std::wstring name = [] {
    const HMODULE module = this_module();
    std::wstring n = L"FuskoGlWindow" + std::to_wstring(reinterpret_cast<std::uintptr_t>(module));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC | CS_DBLCLKS;
    wc.lpfnWndProc = &window_procedure;
    wc.hInstance = module;
    wc.hCursor = nullptr;  // set per message, from the toolkit's wish
    wc.lpszClassName = n.c_str();
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) n.clear();
    return n;
  }();
  return name.empty() ? nullptr : name.c_str();
}

}  // namespace

struct GlWindow::Impl {
  HWND parent = nullptr;
  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC context = nullptr;
  PixelSize size;
  UINT dpi = 0;  // of the monitor the window is on, as the system tells it
  std::vector<InputEvent> pending;
  Cursor shown = Cursor::arrow;
  bool keyboard = false;
  bool tracking_leave = false;
  float last_x = 0.0f;
  float last_y = 0.0f;
  std::uint32_t high_surrogate = 0;
  // What was current before begin_gl.
  HDC saved_dc = nullptr;
  HGLRC saved_context = nullptr;
  bool current = false;

  void push_pointer(InputEvent::Kind kind, LPARAM lp) {
    InputEvent e;
    e.kind = kind;
    e.x = last_x = static_cast<float>(GET_X_LPARAM(lp));
    e.y = last_y = static_cast<float>(GET_Y_LPARAM(lp));
    e.mods = current_modifiers();
    pending.push_back(e);
  }
  void push_button(MouseButton b, bool down, LPARAM lp) {
    push_pointer(InputEvent::Kind::button, lp);
    pending.back().button = b;
    pending.back().down = down;
    if (down) {
      SetCapture(window);
    } else if (GetCapture() == window && (GetKeyState(VK_LBUTTON) & 0x8000) == 0 &&
               (GetKeyState(VK_RBUTTON) & 0x8000) == 0 && (GetKeyState(VK_MBUTTON) & 0x8000) == 0) {
      ReleaseCapture();
    }
  }
  void push_wheel(float dx, float dy) {
    InputEvent e;
    e.kind = InputEvent::Kind::wheel;
    e.x = last_x;
    e.y = last_y;
    e.wheel_x = dx;
    e.wheel_y = dy;
    e.mods = current_modifiers();
    pending.push_back(e);
  }
  void push_text(std::uint32_t unit) {
    if (unit >= 0xD800 && unit < 0xDC00) {
      high_surrogate = unit;
      return;
    }
    std::uint32_t cp = unit;
    if (unit >= 0xDC00 && unit < 0xE000) {
      if (high_surrogate == 0) return;
      cp = 0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00);
    }
    high_surrogate = 0;
    if (cp < 0x20 || cp == 0x7F) return;  // control characters come as keys
    InputEvent e;
    e.kind = InputEvent::Kind::text;
    e.codepoint = cp;
    e.mods = current_modifiers();
    pending.push_back(e);
  }

  LRESULT handle(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
      case WM_MOUSEMOVE:
        if (!tracking_leave) {
          TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, window, 0};
          tracking_leave = TrackMouseEvent(&t) != FALSE;
        }
        push_pointer(InputEvent::Kind::motion, lp);
        return 0;
      case WM_MOUSELEAVE: {
        tracking_leave = false;
        InputEvent e;
        e.kind = InputEvent::Kind::leave;
        pending.push_back(e);
        return 0;
      }
      case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: push_button(MouseButton::left, true, lp); return 0;
      case WM_LBUTTONUP: push_button(MouseButton::left, false, lp); return 0;
      case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: push_button(MouseButton::right, true, lp); return 0;
      case WM_RBUTTONUP: push_button(MouseButton::right, false, lp); return 0;
      case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: push_button(MouseButton::middle, true, lp); return 0;
      case WM_MBUTTONUP: push_button(MouseButton::middle, false, lp); return 0;
      case WM_MOUSEWHEEL:
        push_wheel(0.0f, static_cast<float>(GET_WHEEL_DELTA_WPARAM(wp)) / WHEEL_DELTA);
        return 0;
      case WM_MOUSEHWHEEL:
        push_wheel(static_cast<float>(GET_WHEEL_DELTA_WPARAM(wp)) / WHEEL_DELTA, 0.0f);
        return 0;
      case WM_KEYDOWN: case WM_SYSKEYDOWN: case WM_KEYUP: case WM_SYSKEYUP: {
        InputEvent e;
        e.kind = InputEvent::Kind::key;
        e.key = key_of(wp, lp);
        e.down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        e.mods = current_modifiers();
        pending.push_back(e);
        // Alt combinations stay with the host's menus.
        return message == WM_SYSKEYDOWN || message == WM_SYSKEYUP ? DefWindowProcW(window, message, wp, lp) : 0;
      }
      case WM_CHAR:
        push_text(static_cast<std::uint32_t>(wp));
        return 0;
      case WM_GETDLGCODE:
        // Arrows, tab and enter reach the editor's text fields, not the host's dialog.
        return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
      case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
          SetCursor(LoadCursorW(nullptr, cursor_shape(shown)));
          return TRUE;
        }
        break;
      case WM_SIZE:
        size = {LOWORD(lp) > 0 ? LOWORD(lp) : size.width, HIWORD(lp) > 0 ? HIWORD(lp) : size.height};
        return 0;
      case message_dpi_changed:
      case message_dpi_changed_after_parent:
        // Moved to a monitor of another scale; the editor asks the host for
        // the size that goes with it.
        dpi = dpi_of(window);
        return 0;
      case WM_ERASEBKGND:
        return 1;  // OpenGL paints every pixel
      case WM_PAINT: {
        // Frames are drawn on the host's timer; only tell Windows the area is valid.
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(window, message, wp, lp);
  }

  ~Impl() {
    if (context != nullptr) {
      if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(context);
    }
    // The host may already have destroyed its window, and ours with it.
    if (window != nullptr && IsWindow(window)) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (dc != nullptr) ReleaseDC(window, dc);
      DestroyWindow(window);
    }
  }
};

namespace {

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* impl = reinterpret_cast<GlWindow::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (impl == nullptr || impl->window != hwnd) return DefWindowProcW(hwnd, message, wp, lp);
  try {
    return impl->handle(message, wp, lp);
  } catch (...) {
    // Out of memory while queueing: the event is lost, the host lives on.
    return 0;
  }
}

}  // namespace

GlWindow::GlWindow(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
GlWindow::~GlWindow() = default;

std::unique_ptr<GlWindow> GlWindow::create(std::uintptr_t parent, PixelSize size) {
  const HWND parent_window = reinterpret_cast<HWND>(parent);
  if (parent_window == nullptr || !IsWindow(parent_window)) return nullptr;
  const wchar_t* window_class_name = window_class();
  if (window_class_name == nullptr) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->parent = parent_window;
  impl->size = {size.width > 0 ? size.width : 1, size.height > 0 ? size.height : 1};
  // The procedure ignores messages until `window` is set, after creation.
  HWND hwnd = nullptr;
  {
    const PerMonitorAwareness awareness;
    hwnd = CreateWindowExW(0, window_class_name, L"FUSKO", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                           0, 0, impl->size.width, impl->size.height, parent_window, nullptr, this_module(),
                           impl.get());
  }
  if (hwnd == nullptr) return nullptr;
  impl->window = hwnd;
  impl->dpi = dpi_of(hwnd);
  impl->dc = GetDC(hwnd);
  if (impl->dc == nullptr) return nullptr;

  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(impl->dc, &pfd);
  if (format == 0 || !SetPixelFormat(impl->dc, format, &pfd)) return nullptr;
  impl->context = wglCreateContext(impl->dc);
  if (impl->context == nullptr) return nullptr;

  auto window = std::unique_ptr<GlWindow>(new GlWindow(std::move(impl)));
  if (!window->begin_gl()) return nullptr;
  // The toolkit's renderer needs OpenGL 3 entry points, found only through
  // a current context; without them there is no editor.
  const bool loaded = load_wgl_functions();
  // Never wait for the display's refresh inside the host's timer callback.
  using SwapInterval = BOOL(WINAPI*)(int);
  if (auto fn = reinterpret_cast<SwapInterval>(reinterpret_cast<void*>(wglGetProcAddress("wglSwapIntervalEXT"))))
    fn(0);
  window->end_gl();
  if (!loaded) return nullptr;
  return window;
}

std::uintptr_t GlWindow::native() const noexcept { return reinterpret_cast<std::uintptr_t>(impl_->window); }
PixelSize GlWindow::size() const noexcept { return impl_->size; }

void GlWindow::resize(PixelSize size) noexcept {
  if (size.width <= 0 || size.height <= 0) return;
  impl_->size = size;
  SetWindowPos(impl_->window, nullptr, 0, 0, size.width, size.height, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

double GlWindow::system_scale() const noexcept { return impl_->dpi > 0 ? impl_->dpi / 96.0 : 0.0; }

void GlWindow::set_visible(bool visible) noexcept { ShowWindow(impl_->window, visible ? SW_SHOWNA : SW_HIDE); }

// Windows delivers the window's messages through the host's own loop.
int GlWindow::event_fd() const noexcept { return -1; }

void GlWindow::poll(std::vector<InputEvent>& out) {
  // Messages posted to this thread's queue for our window that the host's
  // loop has not dispatched yet.
  MSG msg;
  while (PeekMessageW(&msg, impl_->window, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  out.insert(out.end(), impl_->pending.begin(), impl_->pending.end());
  impl_->pending.clear();
}

bool GlWindow::begin_gl() noexcept {
  Impl& w = *impl_;
  w.saved_context = wglGetCurrentContext();
  w.saved_dc = wglGetCurrentDC();
  w.current = wglMakeCurrent(w.dc, w.context) != FALSE;
  return w.current;
}

void GlWindow::end_gl() noexcept {
  Impl& w = *impl_;
  if (!w.current) return;
  if (w.saved_context != nullptr && w.saved_dc != nullptr)
    wglMakeCurrent(w.saved_dc, w.saved_context);
  else
    wglMakeCurrent(nullptr, nullptr);
  w.current = false;
}

void GlWindow::swap() noexcept { SwapBuffers(impl_->dc); }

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
  w.shown = cursor;
  POINT p;
  RECT r;
  if (GetCursorPos(&p) && ScreenToClient(w.window, &p) && GetClientRect(w.window, &r) && PtInRect(&r, p))
    SetCursor(LoadCursorW(nullptr, cursor_shape(cursor)));
}

void GlWindow::want_keyboard(bool want) noexcept {
  Impl& w = *impl_;
  if (want == w.keyboard) return;
  w.keyboard = want;
  SetFocus(want ? w.window : w.parent);
}

}  // namespace fusko::editor::platform
