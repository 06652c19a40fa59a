#include "editor/panel/editor_view.hpp"

#include <GL/gl.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>

#include "editor/panel/panel_draw.hpp"
#include "editor/panel/web_link.hpp"

namespace fusko::editor {

namespace {

// Makes a context current for a scope and puts the previous one back (other
// editors of this module share the toolkit's "current context" pointer).
class ContextScope {
public:
  explicit ContextScope(ImGuiContext* c) : previous_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(c); }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }

private:
  ImGuiContext* previous_;
};

void panel_style(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  auto rgba = [](Rgba c, float a) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, a); };
  style.Colors[ImGuiCol_Header] = rgba(colour::coral, 0.30f);
  style.Colors[ImGuiCol_HeaderHovered] = rgba(colour::white, 0.14f);
  style.Colors[ImGuiCol_HeaderActive] = rgba(colour::coral, 0.45f);
  style.Colors[ImGuiCol_WindowBg] = rgba(colour::top_bar_ground, 1.0f);
  // The preset bar's widgets: the dark theme in the panel's greys and coral.
  style.Colors[ImGuiCol_FrameBg] = rgba(colour::popup_ground, 1.0f);
  style.Colors[ImGuiCol_FrameBgHovered] = rgba(Rgba{72, 72, 76}, 1.0f);
  style.Colors[ImGuiCol_FrameBgActive] = rgba(Rgba{84, 84, 88}, 1.0f);
  style.Colors[ImGuiCol_Button] = rgba(colour::popup_ground, 1.0f);
  style.Colors[ImGuiCol_ButtonHovered] = rgba(colour::coral, 0.35f);
  style.Colors[ImGuiCol_ButtonActive] = rgba(colour::coral, 0.55f);
  style.Colors[ImGuiCol_PopupBg] = rgba(colour::popup_ground, 0.98f);
  style.Colors[ImGuiCol_Border] = rgba(colour::cream, 0.25f);
  style.Colors[ImGuiCol_Separator] = rgba(colour::cream, 0.30f);
  style.Colors[ImGuiCol_Text] = rgba(colour::cream, 1.0f);
  style.Colors[ImGuiCol_TextDisabled] = rgba(colour::cream, 0.40f);
  style.Colors[ImGuiCol_TextSelectedBg] = rgba(colour::coral, 0.35f);
  style.Colors[ImGuiCol_NavHighlight] = rgba(colour::coral, 0.80f);
  style.FrameRounding = 3.0f;
  style.PopupRounding = 3.0f;
}

}  // namespace

EditorView::EditorView(framework::EditContext& edit, processor::ProcessorParams& params,
                       const processor::MeterBlock& meters, PresetBrowser& browser)
    : context_(nullptr), panel_(edit, meters), top_bar_(browser, params, edit), menu_(params, edit) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // never write files into the host's working folder
  io.LogFilename = nullptr;
  platform::ImGuiInputFeed::configure(io);
  panel_style(base_style_);
  ImGui::GetStyle() = base_style_;
  ImGui::SetCurrentContext(previous);
}

EditorView::~EditorView() {
  ImGui::DestroyContext(context_);
}

bool EditorView::init_gl() {
  ContextScope scope(context_);
  if (gl_ready_) return true;
  gl_ready_ = ImGui_ImplOpenGL3_Init("#version 130");
  return gl_ready_;
}

void EditorView::release_gl() noexcept {
  ContextScope scope(context_);
  assets_.release();
  if (gl_ready_) ImGui_ImplOpenGL3_Shutdown();
  gl_ready_ = false;
}

void EditorView::frame(int width, int height, double now) {
  if (!gl_ready_ || width <= 0 || height <= 0) return;
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  io.DeltaTime = last_time_ < 0.0 ? 1.0f / 60.0f : static_cast<float>(std::max(now - last_time_, 1e-4));
  last_time_ = now;
  input_.apply(io);

  const float w = io.DisplaySize.x;
  const float h = io.DisplaySize.y;
  const float bar = top_bar_scale(w, h, host_scale_);
  const float bar_height = top_bar_height * bar;
  const PanelFrame f = panel_frame(0.0f, bar_height, w, h - bar_height);
  if (bar != style_scale_) {
    ImGui::GetStyle() = base_style_;
    ImGui::GetStyle().ScaleAllSizes(bar);
    style_scale_ = bar;
  }
  assets_.prepare(f.s, bar);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                                     ImGuiWindowFlags_NoNav;
  ImGui::Begin("carbon-fusko", nullptr, flags);
  ImGui::PopStyleVar(3);
  spots_.clear();
  top_bar_.draw(w, bar, spots_);
  panel_.draw(0.0f, bar_height, w, h - bar_height, assets_);
  menu_.draw(panel_.state(), f, host_scale_, assets_, spots_);
  about_.draw(panel_.state(), f, assets_, spots_);
  ImGui::End();
  ImGui::Render();

  glViewport(0, 0, width, height);
  const Rgba c = colour::surplus;
  glClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

  cursor_ = platform::ImGuiInputFeed::cursor_for(ImGui::GetMouseCursor());
  reap_web_openers();
  wants_keyboard_ = io.WantTextInput;
}

}  // namespace fusko::editor
