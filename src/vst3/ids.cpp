#include "vst3/ids.hpp"

#include <array>
#include <cstring>

namespace fusko::vst3 {

bool same_id(const std::uint8_t* a, const std::uint8_t* b) noexcept {
  return a != nullptr && b != nullptr && std::memcmp(a, b, id_size) == 0;
}

std::string class_id_text(const std::uint8_t* id) {
  std::array<std::uint8_t, id_size> bytes{};
  std::memcpy(bytes.data(), id, id_size);
#ifdef _WIN32
  // Back from COM order (first four bytes reversed, then two pairs swapped).
  std::swap(bytes[0], bytes[3]);
  std::swap(bytes[1], bytes[2]);
  std::swap(bytes[4], bytes[5]);
  std::swap(bytes[6], bytes[7]);
#endif
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * id_size);
  for (const std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace fusko::vst3
