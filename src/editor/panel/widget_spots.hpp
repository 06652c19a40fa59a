#pragma once
// Where the last frame put each named control of the top bar, the right-click
// menu and the about box, with the text it showed, in window points. The
// editor never reads it back: tests and tools find the controls through it.
#include <imgui.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fusko::editor {

struct WidgetSpot {
  std::string name;
  std::string text;
  ImVec2 min, max;
  ImVec2 centre() const noexcept { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};

class WidgetSpots {
public:
  void clear() noexcept { spots_.clear(); }
  void add(std::string name, std::string text, ImVec2 min, ImVec2 max) {
    spots_.push_back({std::move(name), std::move(text), min, max});
  }
  // The toolkit's last item.
  void note(std::string name, std::string text = {}) {
    add(std::move(name), std::move(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  }
  // The first spot of that name, or null.
  const WidgetSpot* find(std::string_view name) const noexcept {
    for (const WidgetSpot& s : spots_)
      if (s.name == name) return &s;
    return nullptr;
  }
  const std::vector<WidgetSpot>& all() const noexcept { return spots_; }

private:
  std::vector<WidgetSpot> spots_;
};

}  // namespace fusko::editor
