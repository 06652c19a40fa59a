#include "editor/platform/imgui_input.hpp"

#include <imgui.h>

#include <cfloat>
#include <utility>

namespace fusko::editor::platform {

void ImGuiInputFeed::configure(ImGuiIO& io) {
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  // Our own key codes double as the toolkit's key indices.
  const std::pair<ImGuiKey, Key> map[] = {
      {ImGuiKey_Tab, Key::tab},       {ImGuiKey_LeftArrow, Key::left},   {ImGuiKey_RightArrow, Key::right},
      {ImGuiKey_UpArrow, Key::up},    {ImGuiKey_DownArrow, Key::down},   {ImGuiKey_PageUp, Key::page_up},
      {ImGuiKey_PageDown, Key::page_down}, {ImGuiKey_Home, Key::home},   {ImGuiKey_End, Key::end},
      {ImGuiKey_Insert, Key::insert}, {ImGuiKey_Delete, Key::del},       {ImGuiKey_Backspace, Key::backspace},
      {ImGuiKey_Space, Key::space},   {ImGuiKey_Enter, Key::enter},      {ImGuiKey_Escape, Key::escape},
      {ImGuiKey_KeyPadEnter, Key::keypad_enter}, {ImGuiKey_A, Key::a},   {ImGuiKey_C, Key::c},
      {ImGuiKey_V, Key::v},           {ImGuiKey_X, Key::x},              {ImGuiKey_Y, Key::y},
      {ImGuiKey_Z, Key::z},
  };
  for (const auto& [imgui_key, key] : map) io.KeyMap[imgui_key] = static_cast<int>(key);
}

namespace {

int button_index(MouseButton b) {
  switch (b) {
    case MouseButton::left: return 0;
    case MouseButton::right: return 1;
    case MouseButton::middle: return 2;
  }
  return 0;
}

void apply_mods(ImGuiIO& io, const Modifiers& m) {
  io.KeyShift = m.shift;
  io.KeyCtrl = m.ctrl;
  io.KeyAlt = m.alt;
  io.KeySuper = m.super;
}

}  // namespace

void ImGuiInputFeed::apply(ImGuiIO& io) {
  bool button_changed = false;
  bool key_changed = false;
  while (next_ < queue_.size()) {
    const InputEvent& e = queue_[next_];
    // A movement or a second transition after a button change belongs to the next frame.
    if (button_changed && (e.kind == InputEvent::Kind::motion || e.kind == InputEvent::Kind::button)) break;
    if (key_changed && e.kind == InputEvent::Kind::key) break;
    switch (e.kind) {
      case InputEvent::Kind::motion:
        io.MousePos = ImVec2(e.x, e.y);
        apply_mods(io, e.mods);
        break;
      case InputEvent::Kind::button: {
        io.MousePos = ImVec2(e.x, e.y);
        apply_mods(io, e.mods);
        bool& state = io.MouseDown[button_index(e.button)];
        if (state != e.down) button_changed = true;
        state = e.down;
        break;
      }
      case InputEvent::Kind::wheel:
        io.MouseWheel += e.wheel_y;
        io.MouseWheelH += e.wheel_x;
        break;
      case InputEvent::Kind::key:
        apply_mods(io, e.mods);
        if (e.key != Key::none) {
          bool& state = io.KeysDown[static_cast<int>(e.key)];
          if (state != e.down) key_changed = true;
          state = e.down;
        }
        break;
      case InputEvent::Kind::text:
        io.AddInputCharacter(e.codepoint);
        break;
      case InputEvent::Kind::leave:
        // Keep the position while a button is held: a drag may leave the window.
        if (!io.MouseDown[0] && !io.MouseDown[1] && !io.MouseDown[2]) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        break;
    }
    ++next_;
  }
  if (next_ == queue_.size()) {
    queue_.clear();
    next_ = 0;
  }
}

Cursor ImGuiInputFeed::cursor_for(int imgui_cursor) noexcept {
  switch (imgui_cursor) {
    case ImGuiMouseCursor_TextInput: return Cursor::text;
    case ImGuiMouseCursor_ResizeAll: return Cursor::resize_all;
    case ImGuiMouseCursor_ResizeNS: return Cursor::resize_ns;
    case ImGuiMouseCursor_ResizeEW: return Cursor::resize_ew;
    case ImGuiMouseCursor_Hand: return Cursor::hand;
    case ImGuiMouseCursor_NotAllowed: return Cursor::not_allowed;
    default: return Cursor::arrow;
  }
}

}  // namespace fusko::editor::platform
