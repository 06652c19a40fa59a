#pragma once
// VST3's text fields: UTF-16 strings (String128 and the like) and fixed-size
// 8-bit fields, to and from the UTF-8 the CLAP side speaks. Every copy is
// cut to fit and always terminated; a cut never splits a character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fusko::vst3 {

void copy_utf8(char* dst, std::size_t size, std::string_view src) noexcept;
void copy_utf16(std::int16_t* dst, std::size_t size, std::string_view utf8) noexcept;
// Reads up to max units or the first zero.
std::string utf16_to_utf8(const std::int16_t* src, std::size_t max);

}  // namespace fusko::vst3
