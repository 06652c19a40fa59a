// Preset file text as found in the preset folder: reading never crashes, and
// a preset that reads is written to a text that reads again and is then
// written the same way (one write settles every value to its stored form).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "editor/preset_reader.hpp"
#include "editor/preset_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fusko::editor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Outcome<Preset> read = load_preset_text(text);
  if (!read.ok()) {
    if (read.error().empty()) __builtin_trap();  // a failure says why
    return 0;
  }
  const std::string written = preset_file_text(read.value());
  const Outcome<Preset> again = load_preset_text(written);
  if (!again.ok()) __builtin_trap();  // our own file is refused
  if (preset_file_text(again.value()) != written) __builtin_trap();
  return 0;
}
