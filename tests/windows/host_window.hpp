#pragma once
// A host's window for an editor to embed in, as Windows hosts make one, and
// the host's side of driving it: dispatching messages, sizes, mouse input.
#include <windows.h>

#include <cstdint>
#include <vector>

namespace fusko::test::windows {

class HostWindow {
public:
  HostWindow(int width, int height);  // client size
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND handle() const noexcept { return window_; }
  HWND child() const noexcept { return window_ != nullptr ? GetWindow(window_, GW_CHILD) : nullptr; }

private:
  HWND window_ = nullptr;
};

// Dispatches this thread's messages (its timers too) for `ms` milliseconds.
void pump_messages(int ms);

// The client size of a window.
bool client_size(HWND window, int& width, int& height);

// A left-button drag in the window's client area from (x, y) by `dy` pixels
// (negative: up) in `steps` moves, dispatching messages for `frame_ms`
// after each event, so that every event reaches a frame of its own.
void drag(HWND window, int x, int y, int dy, int steps, int frame_ms);

}  // namespace fusko::test::windows
