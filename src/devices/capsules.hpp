#pragma once
// The ten capsule types by index, as the capsule choice numbers them; every
// per-capsule table of the device models is indexed this way.
#include <array>
#include <cstddef>
#include <string_view>

namespace fusko::devices {

inline constexpr std::size_t capsule_count = 10;

enum class Capsule : std::size_t { t1, f1, n387, no16, no13c, fe56001, fe56007, rla204, mk16, mm2 };

// The push-pull capsule has two granule chambers and drives the stage as a source.
inline constexpr std::size_t push_pull_capsule = static_cast<std::size_t>(Capsule::n387);

inline constexpr std::array<std::string_view, capsule_count> capsule_names{
    "T1", "F1", "387", "No. 16", "No. 13C", "4 FE 560 01", "4 FE 560 07", "RLA 204", "MK-16", "MM-2"};

[[nodiscard]] constexpr std::size_t index_of(Capsule c) noexcept { return static_cast<std::size_t>(c); }

}  // namespace fusko::devices
