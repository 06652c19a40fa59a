#include "editor_fixture.hpp"

#include <cmath>

#include "editor/panel/panel_layout.hpp"
#include "editor/panel/panel_math.hpp"

namespace fusko::test {

int count_gestures(const std::vector<Edit>& edits) {
  int gestures = 0;
  std::size_t i = 0;
  while (i < edits.size()) {
    EXPECT_EQ(edits[i].kind, Edit::Kind::begin) << "edit " << i << " opens no gesture";
    const std::string id = edits[i].param;
    std::size_t sets = 0;
    ++i;
    while (i < edits.size() && edits[i].kind == Edit::Kind::set) {
      EXPECT_EQ(edits[i].param, id) << "a set inside another parameter's gesture";
      ++sets;
      ++i;
    }
    EXPECT_GE(sets, 1u) << "a gesture without a value";
    if (i >= edits.size()) {
      ADD_FAILURE() << "gesture of " << id << " never ends";
      break;
    }
    EXPECT_EQ(edits[i].kind, Edit::Kind::end);
    EXPECT_EQ(edits[i].param, id);
    ++i;
    ++gestures;
  }
  return gestures;
}

EditorHarness::EditorHarness(int w, int h, double screen_scale)
    : host(static_cast<int>(std::lround(w * screen_scale)), static_cast<int>(std::lround(h * screen_scale))) {
  params.set_editor_size({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
  if (screen_scale != 1.0 && !editor.set_scale(screen_scale)) ADD_FAILURE() << "the editor refused the scale";
  if (!editor.open(host.window())) {
    ADD_FAILURE() << "the editor did not open";
    return;
  }
  pointer = std::make_unique<Pointer>(host.display(), static_cast<Window>(editor.window()->native()));
  width = editor.window()->size().width;
  height = editor.window()->size().height;
  frame();
}

EditorHarness::~EditorHarness() { editor.close(); }

void EditorHarness::frame() {
  now += 1.0 / 60.0;
  editor.frame_at(now);
}

void EditorHarness::capture() {
  now += 1.0 / 60.0;
  pixels = editor.capture(now);
  const auto s = editor.window()->size();
  width = s.width;
  height = s.height;
}

Rgb EditorHarness::pixel(float x, float y) const {
  const int ix = static_cast<int>(std::floor(x));
  const int iy = static_cast<int>(std::floor(y));
  if (ix < 0 || iy < 0 || ix >= width || iy >= height || pixels.empty()) {
    ADD_FAILURE() << "pixel " << x << ", " << y << " outside the frame";
    return {-1, -1, -1};
  }
  const std::uint8_t* p = &pixels[(static_cast<std::size_t>(iy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(ix)) * 4];
  return {p[0], p[1], p[2]};
}

float EditorHarness::bar_height() const {
  return editor::top_bar_height * editor::top_bar_scale(static_cast<float>(width), static_cast<float>(height),
                                                        static_cast<float>(editor.screen_scale()));
}
float EditorHarness::scale() const {
  return editor::panel_frame(0, bar_height(), static_cast<float>(width), static_cast<float>(height) - bar_height()).s;
}
float EditorHarness::px(float ux) const { return ux * scale(); }
float EditorHarness::py(float uy) const { return bar_height() + uy * scale(); }

void EditorHarness::resize(int w, int h) {
  editor.set_size({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
  width = w;
  height = h;
  frame();
}

}  // namespace fusko::test
