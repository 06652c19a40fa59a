#pragma once
// Text between the loader's UTF-8 and the UTF-16 of the Windows API. A lone
// surrogate in a system string becomes its three-byte form, which is not
// valid UTF-8 (so ZELK_SIMD holding one is ignored) yet converts back to the
// same UTF-16, so no file name is ever lost on the way.
#include <string>
#include <string_view>

namespace fusko::loader::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's own text for an error code, without the trailing line break.
std::string system_text(unsigned long error);

}  // namespace fusko::loader::windows
