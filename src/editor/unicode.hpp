#pragma once
// Unicode text as preset names need it: UTF-8 over scalar values, the
// White_Space property and simple lower-casing. The tables are generated at
// build time from the Unicode data files, so no locale is involved.
#include <string>
#include <string_view>

namespace fusko::editor::unicode {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The scalar values of UTF-8 text; every byte that starts no well-formed
// sequence becomes U+FFFD.
std::u32string decode_lossy(std::string_view bytes);
std::string encode(std::u32string_view text);

bool is_white_space(char32_t c) noexcept;
// The simple (one-to-one) lower-case mapping; c itself when it has none.
char32_t to_lower(char32_t c) noexcept;
// Every scalar value of UTF-8 text lower-cased (sort keys).
std::string lower_case(std::string_view utf8);

}  // namespace fusko::editor::unicode
