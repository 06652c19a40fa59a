#pragma once
// The little Unicode the loader needs: is a byte string valid UTF-8, and
// trimming white space (the Unicode White_Space characters) from both ends.
#include <string_view>

namespace fusko::loader {

bool is_valid_utf8(std::string_view text) noexcept;

// `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace fusko::loader
