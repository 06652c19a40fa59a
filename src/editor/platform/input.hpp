#pragma once
// Window-system input in the editor's own terms, as the platform layer
// delivers it: pointer, buttons, wheel, keys and text, in points relative to
// the editor window's top-left corner.
#include <cstdint>

namespace fusko::editor::platform {

enum class MouseButton : std::uint8_t { left, right, middle };

// Keys the toolkit needs for text fields and navigation.
enum class Key : std::uint8_t {
  none, tab, left, right, up, down, page_up, page_down, home, end, insert, del, backspace, space, enter,
  escape, keypad_enter, a, c, v, x, y, z, count
};

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool super = false;
};

struct InputEvent {
  enum class Kind : std::uint8_t { motion, button, wheel, key, text, leave };
  Kind kind = Kind::motion;
  float x = 0.0f;  // pointer position (motion, button, wheel)
  float y = 0.0f;
  MouseButton button = MouseButton::left;
  bool down = false;          // button and key
  float wheel_x = 0.0f;       // wheel steps, positive up / right
  float wheel_y = 0.0f;
  Key key = Key::none;
  std::uint32_t codepoint = 0;  // text
  Modifiers mods;               // state at the time of the event
};

enum class Cursor : std::uint8_t { arrow, hand, text, resize_all, resize_ns, resize_ew, not_allowed };

}  // namespace fusko::editor::platform
