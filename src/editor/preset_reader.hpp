#pragma once
// Reading a preset file's text: members in any order, unknown members
// ignored, a member given twice refused, only white space after the object;
// then the checks that the file is a preset of this plug-in and version.
#include <string_view>

#include "editor/outcome.hpp"
#include "editor/preset.hpp"

namespace fusko::editor {

// Fails with "damaged preset: " and the reader's description (with line and
// column for syntax errors), "this is not a ZELK preset", "this preset
// belongs to another plugin (<id>)" or "this preset is from a newer version
// of the plugin", checked in that order.
Outcome<Preset> load_preset_text(std::string_view text);

}  // namespace fusko::editor
