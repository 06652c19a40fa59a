#pragma once
// The three choice lists. Choices are stored by identifier and processed by
// index; the capsule and feed indices index every per-capsule and per-supply
// table of the device models.
#include <array>
#include <cstdint>
#include <string_view>

namespace fusko::processor {

struct Choice {
  std::string_view id;
  std::string_view display_name;
};

enum class OptoCellChoice : std::uint8_t { vsc3, vsc1, vsc2, vsc4, vsc9, vsc10, vsr3, vsr3s };
enum class CapsuleChoice : std::uint8_t { t1, f1, n387, no16, no13c, fe56001, fe56007, rla204, mk16, mm2 };
enum class FeedChoice : std::uint8_t { v5, v20, i25, v50, v60, v2, v12 };

inline constexpr std::array<Choice, 8> opto_cell_choices{{
    {"vsc3", "VTL5C3"}, {"vsc1", "VTL5C1"}, {"vsc2", "VTL5C2"}, {"vsc4", "VTL5C4"},
    {"vsc9", "VTL5C9"}, {"vsc10", "VTL5C10"}, {"vsr3", "NSL-32SR3"}, {"vsr3s", "NSL-32SR3S"},
}};

inline constexpr std::array<Choice, 10> capsule_choices{{
    {"t1", "T1"}, {"f1", "F1"}, {"n387", "387 push-pull"}, {"no16", "Inset No. 16"},
    {"no13c", "Inset No. 13C"}, {"fe56001", "4 FE 560 01"}, {"fe56007", "4 FE 560 07"},
    {"rla204", "RLA 204"}, {"mk16", "MK-16"}, {"mm2", "MM-2"},
}};

inline constexpr std::array<Choice, 7> feed_choices{{
    {"v5", "5.1 V / 560 \u03a9"}, {"v20", "20.5 V / 513 \u03a9"}, {"i25", "25 mA constant current"},
    {"v50", "50 V / 30 mA"}, {"v60", "60 V / 40 mA"}, {"v2", "2.8 V / 56 mA"}, {"v12", "12 V / 17.5 mA"},
}};

// An index outside a list is treated as index 0 of that list.
template <std::size_t N>
constexpr std::uint8_t choice_index_or_first(int index) noexcept {
  return index >= 0 && static_cast<std::size_t>(index) < N ? static_cast<std::uint8_t>(index) : 0;
}

}  // namespace fusko::processor
