#include "editor/panel/fusko_editor.hpp"

#include <algorithm>

#include "editor/panel/window_scale.hpp"
#include "editor/preset_folder.hpp"
#include "util/require.hpp"

namespace fusko::editor {

namespace {

constexpr std::uint32_t min_width = 230;   // one point per panel unit
constexpr std::uint32_t min_height = 95;   // the top bar and the panel at that scale
constexpr std::uint32_t max_side = 8192;

// The instance's browser: made (and the preset folder listed) when the
// instance makes its first editor, found again by every later one.
PresetBrowser& browser_of(framework::EditContext& edit) {
  std::unique_ptr<framework::EditorMemory>& memory = edit.editor_memory();
  if (memory == nullptr) memory = std::make_unique<PresetBrowser>(preset_folder());
  auto* browser = dynamic_cast<PresetBrowser*>(memory.get());
  FUSKO_REQUIRE(browser != nullptr, "the edit context keeps this editor's preset browser");
  return *browser;
}

}  // namespace

FuskoEditor::FuskoEditor(processor::ProcessorParams& params, const processor::MeterBlock& meters,
                         framework::EditContext& edit)
    : params_(params), meters_(meters), edit_(edit), browser_(browser_of(edit)) {}

FuskoEditor::~FuskoEditor() { close(); }

framework::WindowSize FuskoEditor::adjust_size(framework::WindowSize wanted) const noexcept {
  return {std::clamp(wanted.width, min_width, max_side), std::clamp(wanted.height, min_height, max_side)};
}

framework::WindowSize FuskoEditor::size() const noexcept {
  if (window_ != nullptr) return size_;
  const processor::EditorSize saved = params_.editor_size();
  return adjust_size(points_to_pixels({saved.width, saved.height}, screen_scale()));
}

double FuskoEditor::screen_scale() const noexcept {
  if (host_scale_ > 0.0) return host_scale_;
  return system_scale_ > 0.0 ? system_scale_ : 1.0;
}

void FuskoEditor::rescale(double before) noexcept {
  const double now = screen_scale();
  if (view_ != nullptr) view_->set_host_scale(static_cast<float>(now));
  if (window_ == nullptr || now == before) return;
  size_ = adjust_size(points_to_pixels(pixels_to_points(size_, before), now));
  window_->resize({static_cast<int>(size_.width), static_cast<int>(size_.height)});
}

bool FuskoEditor::set_scale(double scale) noexcept {
  if (!plausible_screen_scale(scale)) return false;
  const double before = screen_scale();
  host_scale_ = scale;
  rescale(before);
  return true;
}

void FuskoEditor::follow_system_scale() noexcept {
  if (window_ == nullptr) return;
  const double seen = window_->system_scale();
  if (!plausible_screen_scale(seen) || seen == system_scale_) return;
  const double before = screen_scale();
  system_scale_ = seen;
  if (screen_scale() == before) return;  // the host's word stands, or nothing moved
  rescale(before);
  edit_.request_resize(size_);
}

bool FuskoEditor::open(std::uintptr_t parent) {
  close();
  size_ = size();
  window_ = platform::GlWindow::create(
      parent, {static_cast<int>(size_.width), static_cast<int>(size_.height)});
  if (window_ == nullptr) return false;
  view_ = std::make_unique<EditorView>(edit_, params_, meters_, browser_);
  view_->set_host_scale(static_cast<float>(screen_scale()));
  follow_system_scale();
  bool ready = window_->begin_gl();
  if (ready) {
    ready = view_->init_gl();
    window_->end_gl();
  }
  if (!ready) {
    close();
    return false;
  }
  // Something to see at once, before the host's first timer tick.
  frame_at(std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count());
  return true;
}

void FuskoEditor::close() noexcept {
  if (window_ != nullptr && view_ != nullptr && window_->begin_gl()) {
    view_->release_gl();
    window_->end_gl();
  }
  view_.reset();
  window_.reset();
  events_.clear();
}

void FuskoEditor::set_visible(bool visible) noexcept {
  if (window_ != nullptr) window_->set_visible(visible);
}

bool FuskoEditor::set_size(framework::WindowSize size) noexcept {
  const framework::WindowSize s = adjust_size(size);
  if (window_ == nullptr) return s == size;
  size_ = s;
  window_->resize({static_cast<int>(s.width), static_cast<int>(s.height)});
  return s == size;
}

int FuskoEditor::event_fd() const noexcept { return window_ != nullptr ? window_->event_fd() : -1; }

void FuskoEditor::pump() {
  if (window_ == nullptr || view_ == nullptr) return;
  events_.clear();
  window_->poll(events_);
  for (const platform::InputEvent& e : events_) view_->input().push(e);
}

void FuskoEditor::on_event_fd() noexcept {
  try {
    pump();
  } catch (...) {
    // Out of memory while queueing input: drop it rather than the host.
  }
}

void FuskoEditor::on_timer() noexcept {
  try {
    frame_at(std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count());
  } catch (...) {
  }
}

void FuskoEditor::draw(double now, std::vector<std::uint8_t>* pixels) {
  if (window_ == nullptr || view_ == nullptr) return;
  pump();
  follow_system_scale();
  if (!window_->begin_gl()) return;
  const platform::PixelSize px = window_->size();
  view_->frame(px.width, px.height, now);
  if (pixels != nullptr) window_->read_pixels(*pixels);
  window_->swap();
  window_->end_gl();
  window_->set_cursor(view_->cursor());
  window_->want_keyboard(view_->wants_keyboard());
}

void FuskoEditor::frame_at(double now) { draw(now, nullptr); }

std::vector<std::uint8_t> FuskoEditor::capture(double now) {
  std::vector<std::uint8_t> pixels;
  draw(now, &pixels);
  return pixels;
}

}  // namespace fusko::editor
