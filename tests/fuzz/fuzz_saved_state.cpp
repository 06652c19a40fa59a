// Saved state text as a host hands it back from a project file: whatever the
// bytes, loading never crashes; a refused text changes nothing; an accepted
// one saves to a text that loads again and saves to the very same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "processor/params.hpp"
#include "processor/saved_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fusko::processor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ProcessorParams params;
  const std::string before = save_state_text(params);
  const bool loaded = load_state_text(params, text);
  const std::string after = save_state_text(params);
  if (!loaded) {
    if (after != before) __builtin_trap();  // a refused state changed a value
    return 0;
  }
  ProcessorParams again;
  if (!load_state_text(again, after)) __builtin_trap();  // our own save is refused
  if (save_state_text(again) != after) __builtin_trap();  // and does not settle
  return 0;
}
