#pragma once
// Class and interface ids: comparing them, and the one string form of a
// class id (32 upper-case hexadecimal digits) that hosts show and store and
// that moduleinfo.json lists.
#include <travesty/base.h>

#include <cstdint>
#include <string>

namespace fusko::vst3 {

inline constexpr std::size_t id_size = 16;

bool same_id(const std::uint8_t* a, const std::uint8_t* b) noexcept;

// On Windows class ids are COM GUIDs; the text is the same on every platform.
std::string class_id_text(const std::uint8_t* id);

}  // namespace fusko::vst3
