#pragma once
// The screen scales hosts tell the editor (a VST3 content scale, CLAP's
// set_scale) and the size in the host's pixels each gives, ending back at 100 %.
#include <cstdint>

namespace fusko::test {

struct HostScaleCase {
  double scale;
  std::uint32_t width, height;
};
inline constexpr HostScaleCase host_scale_cases[] = {{1.5, 1956, 597}, {2.0, 2608, 796}, {1.0, 1304, 398}};

}  // namespace fusko::test
