#pragma once
// The nine-value parameter record of each selectable photocell type, and the
// fitted light-memory coefficients of the types that have them.
#include <array>
#include <cstddef>
#include <optional>

namespace fusko::devices {

using CellRecord = std::array<double, 9>;  // p0 … p8

inline constexpr std::array<CellRecord, 8> cell_records{{
    {48.716, 871.48, 1.5452, 0.7839, 0.52895, 0.00035091, 2.7868, 1e7, 0.0},
    {5.4191, 463.35, 1.375, 1.6568, 0.3919, 1e-05, 0.05, 5e7, 0.05},
    {27.949, 79.539, 1.4451, 1.0569, 0.0, 5.69e-05, 3.994, 1e6, 0.05},
    {64.857, 24.062, 1.591, 1.0106, 0.0, 0.000988, 3.868, 400000.0, 0.05},
    {292.83, 159.71, 1.3017, 0.70916, 0.2332, 1e-05, 0.9406, 5e7, 0.05},
    {372.78, 32.589, 1.4665, 0.65232, 0.0268, 1e-05, 0.4696, 400000.0, 0.05},
    {1884.9, 1144.3, 1.2986, 0.18206, 0.91948, 0.00035091, 0.51676, 2.5e7, 0.05},
    {1108.6, 655.3, 1.0004, 0.27267, 0.51241, 0.00035091, 0.33739, 2.5e7, 0.05},
}};

// Coefficients of the light memory's sensitivity fit: q = c0 + c1·w + c2·w²
// with w = −ln(light state) clamped to [c3, c4].
using MemoryFit = std::array<double, 5>;  // c0 … c4

// One fit per record of cell_records, in the same order; the two NSL types
// were never fitted, so their memory stays neutral.
inline constexpr std::array<std::optional<MemoryFit>, 8> memory_fits{{
    MemoryFit{0.11017, 0.038209, -0.0014322, 0.392, 6.732},
    MemoryFit{0.86131, 0.19132, -0.004251, -1.2553, 4.1146},
    MemoryFit{0.26044, 0.090433, -0.0079671, -0.5482, 3.8903},
    MemoryFit{0.31578, 0.097091, 0.01204, -2.551, 2.0743},
    MemoryFit{0.27469, 0.057692, -0.0069952, -1.8839, 3.2316},
    MemoryFit{0.18741, -0.025628, -0.023574, -2.3969, 0.1389},
    std::nullopt,
    std::nullopt,
}};

// The fit of a record: found by exact equality of all nine values with one of
// the fitted types, so an edited or unknown record has none.
constexpr std::optional<MemoryFit> memory_fit_for(const CellRecord& cell) noexcept {
  for (std::size_t k = 0; k < cell_records.size(); ++k) {
    if (cell_records[k] == cell) return memory_fits[k];
  }
  return std::nullopt;
}

}  // namespace fusko::devices
