#pragma once
// Feeds window-system input to one toolkit context, frame by frame. The
// toolkit samples button state once per frame, so a press and its release
// arriving between two frames would be lost: after a button changes, the rest
// of the queue waits for the next frame.
#include <cstddef>
#include <vector>

#include "editor/platform/input.hpp"

struct ImGuiIO;

namespace fusko::editor::platform {

class ImGuiInputFeed {
public:
  // Once per context: the key map and the backend's capabilities.
  static void configure(ImGuiIO& io);

  void push(const InputEvent& e) { queue_.push_back(e); }
  std::vector<InputEvent>& queue() noexcept { return queue_; }
  bool idle() const noexcept { return next_ == queue_.size(); }

  // Applies waiting events for the coming frame (call before NewFrame).
  void apply(ImGuiIO& io);

  // The pointer shape the toolkit asks for after a frame.
  static Cursor cursor_for(int imgui_cursor) noexcept;

private:
  std::vector<InputEvent> queue_;
  std::size_t next_ = 0;
};

}  // namespace fusko::editor::platform
