#include "host_window.hpp"

namespace fusko::test::windows {

namespace {

const wchar_t* host_class() {
  static const wchar_t* name = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = L"FuskoTestVst3HostWindow";
    RegisterClassExW(&wc);
    return wc.lpszClassName;
  }();
  return name;
}

}  // namespace

HostWindow::HostWindow(int width, int height) {
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  window_ = CreateWindowExW(0, host_class(), L"host", style, 0, 0, r.right - r.left, r.bottom - r.top, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) return;
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
}

HostWindow::~HostWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
  pump_messages(0);
}

void pump_messages(int ms) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (ms > 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  } while (GetTickCount64() < end);
}

bool client_size(HWND window, int& width, int& height) {
  RECT r{};
  if (!GetClientRect(window, &r)) return false;
  width = r.right - r.left;
  height = r.bottom - r.top;
  return true;
}

void drag(HWND window, int x, int y, int dy, int steps, int frame_ms) {
  auto at = [](int px, int py) { return static_cast<LPARAM>(MAKELPARAM(px, py)); };
  PostMessageW(window, WM_MOUSEMOVE, 0, at(x, y));
  pump_messages(frame_ms);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at(x, y));
  pump_messages(frame_ms);
  for (int i = 1; i <= steps; ++i) {
    PostMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, at(x, y + dy * i / steps));
    pump_messages(frame_ms);
  }
  PostMessageW(window, WM_LBUTTONUP, 0, at(x, y + dy));
  pump_messages(frame_ms);
}

}  // namespace fusko::test::windows
