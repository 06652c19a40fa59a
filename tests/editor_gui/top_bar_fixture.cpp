#include "top_bar_fixture.hpp"

#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>

#include "editor/preset.hpp"
#include "editor/preset_files.hpp"
#include "processor/params.hpp"

namespace fusko::test {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

}  // namespace

TempDataFolder::TempDataFolder() : saved_xdg_(env("XDG_DATA_HOME")), saved_appdata_(env("APPDATA")) {
  std::string pattern = (fs::temp_directory_path() / "fusko-topbar-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
  root_ = pattern;
  ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  ::unsetenv("APPDATA");
}

TempDataFolder::~TempDataFolder() {
  restore("XDG_DATA_HOME", saved_xdg_);
  restore("APPDATA", saved_appdata_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempDataFolder::write_preset(const std::string& category, const std::string& name, const std::string& note,
                                  const char* param, double plain) const {
  processor::ProcessorParams params;
  if (param != nullptr) params.set().find(param)->set_value(plain);
  editor::Preset p = editor::preset_from_params(params, name, category);
  p.note = note;
  const fs::path folder = presets() / category;
  fs::create_directories(folder);
  if (auto error = editor::write_preset_file(folder / (name + ".json"), p)) ADD_FAILURE() << *error;
}

const editor::WidgetSpot* spot(EditorHarness& h, const std::string& name) {
  return h.editor.view() != nullptr ? h.editor.view()->spots().find(name) : nullptr;
}

void click_at(EditorHarness& h, float x, float y, int button) {
  const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
  h.pointer->move(ix, iy);
  h.frame();
  h.pointer->press(button, ix, iy);
  h.frame();
  h.pointer->release(button, ix, iy);
  h.frame();
  h.frames(20);  // past the double-click time (0.3 s)
}

bool click_spot(EditorHarness& h, const std::string& name) {
  const editor::WidgetSpot* s = spot(h, name);
  if (s == nullptr) {
    ADD_FAILURE() << "no control \"" << name << "\" in the last frame";
    return false;
  }
  const ImVec2 c = s->centre();
  click_at(h, c.x, c.y);
  return true;
}

void press_key(EditorHarness& h, unsigned long keysym, unsigned state) {
  h.pointer->key(keysym, true, state);
  h.frame();
  h.pointer->key(keysym, false, state);
  h.frame();
}

void type_text(EditorHarness& h, const std::string& ascii_lower) {
  for (const char c : ascii_lower) press_key(h, c == ' ' ? XK_space : static_cast<unsigned long>(c));
}

}  // namespace fusko::test
