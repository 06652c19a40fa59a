#include "editor/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace fusko::editor::unicode {

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct CasePair {
  char32_t from;
  char32_t to;
};

#include "unicode_tables.inc"

constexpr char32_t replacement = 0xFFFD;

// Length of the well-formed sequence starting at s[i] and its value in cp;
// 0 when the bytes there form none.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t more = 0;
  char32_t least = 0;
  if (b0 >= 0xC2 && b0 < 0xE0) {
    more = 1;
    cp = b0 & 0x1Fu;
    least = 0x80;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    more = 2;
    cp = b0 & 0x0Fu;
    least = 0x800;
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    more = 3;
    cp = b0 & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i <= more) return 0;
  for (std::size_t k = 1; k <= more; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return more + 1;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_one(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string decode_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_one(bytes, i, cp);
    out += n == 0 ? replacement : cp;
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    append_utf8(out, scalar ? c : replacement);
  }
  return out;
}

bool is_white_space(char32_t c) noexcept {
  const auto it = std::upper_bound(std::begin(white_space_ranges), std::end(white_space_ranges), c,
                                   [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(white_space_ranges) && c <= std::prev(it)->last;
}

char32_t to_lower(char32_t c) noexcept {
  const auto it = std::lower_bound(std::begin(lower_case_pairs), std::end(lower_case_pairs), c,
                                   [](const CasePair& p, char32_t v) { return p.from < v; });
  return it != std::end(lower_case_pairs) && it->from == c ? it->to : c;
}

std::string lower_case(std::string_view utf8) {
  std::u32string text = decode_lossy(utf8);
  for (char32_t& c : text) c = to_lower(c);
  return encode(text);
}

}  // namespace fusko::editor::unicode
