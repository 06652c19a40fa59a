#pragma once
// The state a host saves with its project: every parameter by identifier as a
// tagged value, and the editor size. Saved projects must load in every later
// build, so the text is written by hand in a fixed, compact form.
#include <optional>
#include <string>
#include <string_view>

#include "processor/params.hpp"

namespace fusko::processor {

std::string save_state_text(const ProcessorParams& params);

// Applies a state text; false, with nothing changed, when the text is not a
// JSON object holding "version", "params" and "fields". Unknown parameter
// ids and choice ids that no longer exist are skipped.
bool load_state_text(ProcessorParams& params, std::string_view text);

}  // namespace fusko::processor
