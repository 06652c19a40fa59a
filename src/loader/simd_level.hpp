#pragma once
// Level names and the ZELK_SIMD override, which can only lower the level the
// processor offers, never raise it.
#include <optional>
#include <string>
#include <string_view>

namespace fusko::loader {

// "v1" … "v4".
std::string level_name(int level);

// The level ZELK_SIMD names: trimmed of white space, ASCII case ignored, an
// optional "x86-64-" prefix, then "1"…"4", "v1"…"v4", "base" or "x86-64".
// Empty, meaningless or not valid UTF-8: nothing.
std::optional<int> simd_override(std::string_view text);

// The processor level lowered by the override, if the variable is set.
int usable_level(int processor_level, const std::optional<std::string>& zelk_simd);

}  // namespace fusko::loader
