#pragma once
// Where user presets live: <data folder>/ZELK/FUSKO/presets, one sub-folder
// per category.
#include <filesystem>

namespace fusko::editor {

// The data folder is APPDATA when set (Windows), else $XDG_DATA_HOME, else
// ~/.local/share; the system's temporary folder only when none of these is
// known, because presets there would not outlive a reboot.
std::filesystem::path preset_folder();

}  // namespace fusko::editor
