#include "loader/simd_level.hpp"

#include <cstdint>

#include "loader/utf8.hpp"

namespace fusko::loader {

std::string level_name(int level) { return "v" + std::to_string(level); }

std::optional<int> simd_override(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string s(trim_white_space(text));
  if (s.empty()) return std::nullopt;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view rest = s;
  if (rest.starts_with("x86-64-")) rest.remove_prefix(7);
  if (rest.size() == 2 && rest[0] == 'v') rest.remove_prefix(1);
  if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') return rest[0] - '0';
  if (rest == "base" || rest == "x86-64") return 1;
  return std::nullopt;
}

int usable_level(int processor_level, const std::optional<std::string>& zelk_simd) {
  if (!zelk_simd) return processor_level;
  const std::optional<int> wanted = simd_override(*zelk_simd);
  return wanted && *wanted < processor_level ? *wanted : processor_level;
}

}  // namespace fusko::loader
