#include "editor/preset_name.hpp"

#include <array>

#include "editor/unicode.hpp"

namespace fusko::editor {

namespace {

bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_forbidden_in_paths(char32_t c) noexcept {
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return false;
  }
}

template <class Pred>
std::u32string trimmed(const std::u32string& s, Pred drop) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && drop(s[b])) ++b;
  while (e > b && drop(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool equals_ascii_ignoring_case(std::u32string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char32_t c = a[i];
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c != static_cast<char32_t>(b[i])) return false;
  }
  return true;
}

// The device names Windows reserves in every folder; COM5 and up, LPT4 and
// up are left alone.
constexpr std::array<std::string_view, 11> reserved_names{"CON", "PRN", "AUX", "NUL", "COM1", "COM2",
                                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

}  // namespace

std::string clean_preset_name(std::string_view typed) {
  std::u32string s = trimmed(unicode::decode_lossy(typed), unicode::is_white_space);
  if (s.size() > preset_name_max_chars) s.resize(preset_name_max_chars);
  for (char32_t& c : s)
    if (is_control(c) || is_forbidden_in_paths(c)) c = U'_';
  s = trimmed(s, [](char32_t c) { return c == U'.' || unicode::is_white_space(c); });
  for (const std::string_view r : reserved_names)
    if (equals_ascii_ignoring_case(s, r)) {
      s.insert(s.begin(), U'_');
      break;
    }
  return unicode::encode(s);
}

}  // namespace fusko::editor
