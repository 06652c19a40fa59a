#include "editor/preset_writer.hpp"

#include <cmath>
#include <limits>

#include "processor/tagged_value.hpp"
#include "util/require.hpp"

namespace fusko::editor {

namespace {

using processor::float_json_text;
using processor::json_string_text;

// A tagged value's member as "tag": value. Values read from a file have been
// checked against their tag; anything else here is a programming error.
std::string tagged_member_text(const nlohmann::json& v) {
  FUSKO_REQUIRE(v.is_object() && v.size() == 1, "a tagged value is an object with one member");
  const auto it = v.cbegin();
  const std::string& tag = it.key();
  const nlohmann::json& x = it.value();
  std::string value;
  if (tag == "f32" && (x.is_number() || x.is_null())) {
    const double d = x.is_null() ? std::numeric_limits<double>::quiet_NaN() : x.get<double>();
    // Past the float range is not finite as a float: written as null.
    const bool representable = std::isfinite(d) && std::abs(d) <= std::numeric_limits<float>::max();
    value = representable ? float_json_text(static_cast<float>(d)) : "null";
  } else if (tag == "i32" && x.is_number_integer()) {
    value = std::to_string(x.get<std::int64_t>());
  } else if (tag == "bool" && x.is_boolean()) {
    value = x.get<bool>() ? "true" : "false";
  } else if (tag == "string" && x.is_string()) {
    value = json_string_text(x.get<std::string>());
  } else {
    FUSKO_REQUIRE(false, "a tagged value has the tag f32, i32, bool or string and a value of that kind");
  }
  return json_string_text(tag) + ": " + value;
}

}  // namespace

std::string preset_file_text(const Preset& preset) {
  std::string out = "{\n";
  out += "  \"format\": " + json_string_text(preset.format) + ",\n";
  out += "  \"format_version\": " + std::to_string(preset.format_version) + ",\n";
  out += "  \"plugin\": " + json_string_text(preset.plugin) + ",\n";
  out += "  \"name\": " + json_string_text(preset.name) + ",\n";
  out += "  \"category\": " + json_string_text(preset.category) + ",\n";
  out += "  \"note\": " + json_string_text(preset.note) + ",\n";
  if (preset.params.empty()) {
    out += "  \"params\": {}\n";
  } else {
    out += "  \"params\": {\n";
    std::size_t left = preset.params.size();
    for (const auto& [id, value] : preset.params) {
      out += "    " + json_string_text(id) + ": {\n";
      out += "      " + tagged_member_text(value) + "\n";
      out += --left > 0 ? "    },\n" : "    }\n";
    }
    out += "  }\n";
  }
  out += "}";
  return out;
}

}  // namespace fusko::editor
