#pragma once
// Small drawing helpers shared by the panel's parts.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "editor/panel/panel_layout.hpp"
#include "editor/panel/panel_math.hpp"

namespace fusko::editor::draw {

inline ImU32 col(Rgba c) noexcept { return c.packed(); }
inline ImVec2 at(const PanelFrame& f, float x, float y) noexcept { return {f.px(x), f.py(y)}; }
// Corner radii are whole points, 0 … 255.
inline float corner(float r) noexcept { return std::clamp(std::round(r), 0.0f, 255.0f); }

// A line with a filled circle of the given radius at each end.
inline void capped_line(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 c, float width, float cap) {
  dl->AddLine(a, b, c, width);
  dl->AddCircleFilled(a, cap, c, 24);
  dl->AddCircleFilled(b, cap, c, 24);
}

inline ImVec2 text_size(ImFont* font, float size, const char* begin, const char* end = nullptr) {
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
}

}  // namespace fusko::editor::draw
