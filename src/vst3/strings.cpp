#include "vst3/strings.hpp"

namespace fusko::vst3 {

namespace {

constexpr char32_t replacement = 0xFFFD;

// One code point from UTF-8 at s[i], advancing i; malformed bytes read as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto lead = static_cast<unsigned char>(s[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return replacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return replacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return replacement;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void copy_utf8(char* dst, std::size_t size, std::string_view src) noexcept {
  if (dst == nullptr || size == 0) return;
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < src.size()) {
    std::size_t next = i;
    next_code_point(src, next);
    if (next - i > size - 1 - n) break;
    for (; i < next; ++i) dst[n++] = src[i];
  }
  dst[n] = '\0';
}

void copy_utf16(std::int16_t* dst, std::size_t size, std::string_view utf8) noexcept {
  if (dst == nullptr || size == 0) return;
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = next_code_point(utf8, i);
    if (cp < 0x10000) {
      if (n + 1 > size - 1) break;
      dst[n++] = static_cast<std::int16_t>(cp);
    } else {
      if (n + 2 > size - 1) break;
      const char32_t v = cp - 0x10000;
      dst[n++] = static_cast<std::int16_t>(0xD800 + (v >> 10));
      dst[n++] = static_cast<std::int16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  dst[n] = 0;
}

std::string utf16_to_utf8(const std::int16_t* src, std::size_t max) {
  std::string out;
  if (src == nullptr) return out;
  for (std::size_t i = 0; i < max && src[i] != 0; ++i) {
    const auto u = static_cast<std::uint16_t>(src[i]);
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      const auto low = i + 1 < max ? static_cast<std::uint16_t>(src[i + 1]) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        cp = replacement;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = replacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace fusko::vst3
