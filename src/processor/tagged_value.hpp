#pragma once
// A parameter value as saved state and preset files store it: a one-member
// JSON object {"f32": x}, {"i32": n}, {"bool": b} or {"string": id}.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "framework/param.hpp"

namespace fusko::processor {

// Shortest text that reads back to the same 32-bit float, always with a
// fractional part or an exponent ("6.0", "-21.2"); null when not finite.
std::string float_json_text(float v);

// JSON string literal of text, quotes and backslashes (and controls) escaped.
std::string json_string_text(std::string_view text);

// Compact JSON text of a parameter's current value.
std::string tagged_value_text(const framework::Param& p);

// True when v is a one-member object whose tag and JSON type fit the
// parameter's kind ({"f32": number or null}, {"i32": integer}, {"bool": b},
// {"string": s}), whatever the value itself is.
bool tagged_value_fits(const framework::Param& p, const nlohmann::json& v);

// The plain value a tagged object gives for a parameter, clamped to its range;
// nullopt when the object does not fit the parameter's kind, names an unknown
// choice, or holds a non-finite number.
std::optional<double> tagged_to_plain(const framework::Param& p, const nlohmann::json& v);

}  // namespace fusko::processor
