// The ZELK_SIMD variable as a user may set it: any bytes give a level of 1 to
// 4 or nothing, and the usable level never rises above the processor's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "loader/simd_level.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fusko::loader;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<int> level = simd_override(text);
  if (level && (*level < 1 || *level > 4)) __builtin_trap();
  for (int cpu = 1; cpu <= 4; ++cpu) {
    const int usable = usable_level(cpu, text);
    if (usable < 1 || usable > cpu) __builtin_trap();
    if (level && usable != (*level < cpu ? *level : cpu)) __builtin_trap();
    if (!level && usable != cpu) __builtin_trap();
  }
  return 0;
}
