#pragma once
// The panel's arithmetic, free of drawing: where the panel sits in an area,
// how the two meters are smoothed from frame to frame, how long the bar is,
// and how a knob responds to a drag.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "editor/panel/panel_layout.hpp"

namespace fusko::editor {

// Top-left origin and points per panel unit for an area of w x h points.
struct PanelFrame {
  float x0 = 0.0f, y0 = 0.0f, s = 0.0f;
  float px(float ux) const noexcept { return x0 + s * ux; }
  float py(float uy) const noexcept { return y0 + s * uy; }
};

inline PanelFrame panel_frame(float x0, float y0, float w, float h) noexcept {
  const float a = w / panel_units_wide;
  const float b = h / panel_units_high;
  float s = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
  if (!(s > 0.0f) || !std::isfinite(s)) s = 0.0f;
  return {x0, y0, s};
}

// How much the top bar's widgets are enlarged for a window of w x h pixels
// on a screen of host_scale pixels per point: with the window beyond 100 %,
// so that they scale with the panel, but never below the host's scale, so
// that they stay readable at 80 %.
inline float top_bar_scale(float w, float h, float host_scale) noexcept {
  const float zoom = std::min(w / default_window_width, h / default_window_height);
  const float floor = host_scale > 0.0f && std::isfinite(host_scale) ? host_scale : 1.0f;
  return std::isfinite(zoom) ? std::max(zoom, floor) : floor;
}

// Peak follower of the lamp current: new peaks at once, then 85 % per frame.
// A previous value that is not finite, or a decay that is not a number, gives
// way to the new value; a new value that is not a number is ignored.
inline float smooth_lamp(float previous, float current) noexcept {
  if (std::isnan(current)) return std::isfinite(previous) ? previous * 0.85f : 0.0f;
  if (!std::isfinite(previous)) return current;
  return std::max(current, previous * 0.85f);
}

// Gain reduction (dB, 0 or below): deeper at once, released by 8 % per frame.
// A -inf must never stick, so a previous value that is not finite gives way.
inline float smooth_gain_reduction(float previous, float current) noexcept {
  if (std::isnan(current)) return std::isfinite(previous) ? previous * 0.92f : 0.0f;
  if (!std::isfinite(previous)) return current;
  return std::min(current, previous * 0.92f);
}

// Bar length in panel units for a shown gain reduction (12 dB at 55 %).
inline float bar_units(float shown_db) noexcept {
  const float x = std::clamp(-shown_db, 0.0f, 40.0f);
  const float p = x <= 12.0f ? 0.55f * x / 12.0f : 0.55f + 0.45f * (x - 12.0f) / 28.0f;
  return bar_length * p;
}

inline float lamp_brightness(float shown_ma) noexcept {
  return std::pow(std::clamp(shown_ma / 11.0f, 0.0f, 1.0f), 0.6f);
}

// Normalised value after a vertical movement of dy points (down positive).
inline double knob_drag(double value, float dy, bool fine) noexcept {
  return std::clamp(value - static_cast<double>(dy) * 0.005 * (fine ? 0.1 : 1.0), 0.0, 1.0);
}

// The display font has no ohm sign.
inline std::string spell_ohm(std::string_view name) {
  std::string out;
  constexpr std::string_view ohm = "\u03a9";
  for (std::size_t i = 0; i < name.size();) {
    if (name.substr(i, ohm.size()) == ohm) {
      out += "ohm";
      i += ohm.size();
    } else {
      out += name[i++];
    }
  }
  return out;
}

}  // namespace fusko::editor
