#pragma once
// One build of the plug-in carried by the outer module: the level it needs,
// its library file's bytes and their SHA-256 as 64 lower-case hex characters.
#include <cstddef>
#include <span>
#include <string_view>

namespace fusko::loader {

struct Variant {
  int level;                         // 1 to 4
  std::string_view digest;           // of `image`
  std::span<const std::byte> image;  // the library file, unchanged
};

// The builds embedded in this module when it was built, highest level first.
std::span<const Variant> embedded_variants() noexcept;

}  // namespace fusko::loader
