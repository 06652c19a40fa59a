#pragma once
// An open FUSKO editor in a stand-in host window on a private X server, with
// a parameter set, meters and an edit context that records every gesture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/panel/fusko_editor.hpp"
#include "processor/meters.hpp"
#include "processor/params.hpp"
#include "support/x_server.hpp"

namespace fusko::test {

struct Edit {
  enum class Kind { begin, set, end } kind;
  std::string param;
  double normalised;
};

class RecordingContext final : public framework::EditContext {
public:
  explicit RecordingContext(processor::ProcessorParams& p) : params_(p) {}
  framework::ParamSet& params() noexcept override { return params_.set(); }
  void begin_gesture(const framework::Param& p) noexcept override { edits.push_back({Edit::Kind::begin, p.id(), 0}); }
  void set_normalised(const framework::Param& p, double n) noexcept override {
    edits.push_back({Edit::Kind::set, p.id(), n});
    params_.set().find(p.id())->set_value(p.from_normalised(n));
  }
  void end_gesture(const framework::Param& p) noexcept override { edits.push_back({Edit::Kind::end, p.id(), 0}); }
  bool request_resize(framework::WindowSize size) noexcept override {
    resize_requests.push_back(size);
    return false;
  }

  std::vector<Edit> edits;
  std::vector<framework::WindowSize> resize_requests;  // the host here refuses them

private:
  processor::ProcessorParams& params_;
};

// Every edit of a parameter comes as begin, at least one set, end; returns
// the number of such gestures, failing the test on anything else.
int count_gestures(const std::vector<Edit>& edits);

struct Rgb {
  int r, g, b;
};
// What the panel's drawn parts look like: ink and the meter track, the white
// knob caps, the red bar.
inline bool dark(Rgb c) { return c.r < 80 && c.g < 80 && c.b < 80; }
inline bool bright(Rgb c) { return c.r > 170 && c.g > 170 && c.b > 170; }
inline bool reddish(Rgb c) { return c.r > 170 && c.r > c.g + 50 && c.r > c.b + 50; }

class EditorHarness {
public:
  // A window of width x height points on a screen of screen_scale pixels per
  // point (the host's word, as a content scale or set_scale gives it).
  explicit EditorHarness(int width = 1304, int height = 398, double screen_scale = 1.0);
  ~EditorHarness();

  // One frame, 1/60 s after the last; events sent before it are handled in it.
  void frame();
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Draws a frame and keeps its pixels.
  void capture();
  Rgb pixel(float x, float y) const;  // in window pixels, from the last capture
  // Panel units to window pixels at the current size (the panel below the top bar).
  float px(float ux) const;
  float py(float uy) const;
  float scale() const;
  float bar_height() const;
  void resize(int width, int height);

  processor::ProcessorParams params;
  processor::MeterBlock meters;
  RecordingContext edit{params};
  HostWindow host;
  editor::FuskoEditor editor{params, meters, edit};
  std::unique_ptr<Pointer> pointer;

  framework::Param& param(const char* id) { return *params.set().find(id); }
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
  double now = 0.0;
};

}  // namespace fusko::test
