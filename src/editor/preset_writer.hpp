#pragma once
// The text of a preset file: two-space pretty JSON, members in record order,
// parameters in byte order of their ids, shortest 32-bit float text, and no
// newline after the closing brace. Written by hand so that the bytes never
// depend on a JSON library's defaults.
#include <string>

#include "editor/preset.hpp"

namespace fusko::editor {

std::string preset_file_text(const Preset& preset);

}  // namespace fusko::editor
