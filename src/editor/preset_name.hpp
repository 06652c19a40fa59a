#pragma once
// Typed preset names and categories become file and folder names: the same
// cleaning on every platform, so that a preset saved on Linux copies to
// Windows and back.
#include <cstddef>
#include <string>
#include <string_view>

namespace fusko::editor {

inline constexpr std::size_t preset_name_max_chars = 64;  // Unicode scalar values

// Trimmed, cut to 64 characters, path and control characters replaced by
// "_", dots and white space trimmed off the ends, and Windows device names
// (CON, PRN, AUX, NUL, COM1-4, LPT1-3) prefixed with "_". May be empty.
std::string clean_preset_name(std::string_view typed);

}  // namespace fusko::editor
