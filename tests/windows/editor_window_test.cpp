// The editor's window on Windows: a child of a host window with its own WGL
// context, drawing the toolkit through its OpenGL 3 renderer, gone again
// when closed (under Wine on the test command's private X display).
#include <windows.h>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <vector>

#include "editor/platform/gl_window.hpp"

namespace fusko::test::windows {
namespace {

using editor::platform::GlWindow;

HWND host_window() {
  static const wchar_t* name = L"FuskoTestHostWindow";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
  const HWND w = CreateWindowExW(0, name, L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 400, 300, nullptr,
                                 nullptr, wc.hInstance, nullptr);
  ShowWindow(w, SW_SHOWNORMAL);
  return w;
}

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

TEST(WindowsEditorWindow, OpensInTheHostsWindowDrawsAndCloses) {
  const HWND parent = host_window();
  ASSERT_NE(parent, nullptr);
  auto window = GlWindow::create(reinterpret_cast<std::uintptr_t>(parent), {320, 200});
  ASSERT_NE(window, nullptr);
  const HWND child = reinterpret_cast<HWND>(window->native());
  EXPECT_TRUE(IsWindow(child));
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(window->size().width, 320);
  pump();

  ASSERT_TRUE(window->begin_gl());
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(320, 200);
  io.IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  // A white rectangle over a red clear: both must reach the frame.
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(100, 100), IM_COL32(255, 255, 255, 255));
  ImGui::Render();
  glViewport(0, 0, 320, 200);
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  std::vector<std::uint8_t> rgba;
  window->read_pixels(rgba);
  window->swap();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  window->end_gl();

  ASSERT_EQ(rgba.size(), 320u * 200u * 4u);
  auto pixel = [&](int x, int y) { return &rgba[(static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)) * 4]; };
  EXPECT_EQ(pixel(50, 50)[0], 255);  // inside the rectangle: white
  EXPECT_EQ(pixel(50, 50)[1], 255);
  EXPECT_EQ(pixel(200, 150)[0], 255);  // outside: the red clear
  EXPECT_EQ(pixel(200, 150)[1], 0);

  window.reset();
  pump();
  EXPECT_FALSE(IsWindow(child));
  EXPECT_TRUE(IsWindow(parent));
  DestroyWindow(parent);
}

TEST(WindowsEditorWindow, RefusesAParentThatIsNoWindow) {
  EXPECT_EQ(GlWindow::create(0, {320, 200}), nullptr);
}

}  // namespace
}  // namespace fusko::test::windows
