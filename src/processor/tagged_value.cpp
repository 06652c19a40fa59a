#include "processor/tagged_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace fusko::processor {

using framework::Param;
using framework::ParamKind;

std::string float_json_text(float v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string json_string_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += esc;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string tagged_value_text(const Param& p) {
  switch (p.kind()) {
    case ParamKind::float_linear:
      return "{\"f32\":" + float_json_text(p.value()) + "}";
    case ParamKind::integer:
      return "{\"i32\":" + std::to_string(p.index()) + "}";
    case ParamKind::on_off:
      return std::string("{\"bool\":") + (p.on() ? "true" : "false") + "}";
    case ParamKind::choice:
      return "{\"string\":" + json_string_text(p.choice_id(p.index())) + "}";
  }
  return "null";
}

bool tagged_value_fits(const Param& p, const nlohmann::json& v) {
  if (!v.is_object() || v.size() != 1) return false;
  const auto it = v.cbegin();
  const nlohmann::json& x = it.value();
  switch (p.kind()) {
    case ParamKind::float_linear:
      return it.key() == "f32" && (x.is_number() || x.is_null());
    case ParamKind::integer:
      return it.key() == "i32" && x.is_number_integer();
    case ParamKind::on_off:
      return it.key() == "bool" && x.is_boolean();
    case ParamKind::choice:
      return it.key() == "string" && x.is_string();
  }
  return false;
}

std::optional<double> tagged_to_plain(const Param& p, const nlohmann::json& v) {
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  const auto it = v.cbegin();
  const std::string& tag = it.key();
  const nlohmann::json& x = it.value();
  std::optional<double> plain;
  switch (p.kind()) {
    case ParamKind::float_linear:
      if (tag == "f32" && x.is_number()) plain = static_cast<double>(static_cast<float>(x.get<double>()));
      break;
    case ParamKind::integer:
      if (tag == "i32" && x.is_number_integer()) plain = static_cast<double>(x.get<std::int64_t>());
      break;
    case ParamKind::on_off:
      if (tag == "bool" && x.is_boolean()) plain = x.get<bool>() ? 1.0 : 0.0;
      break;
    case ParamKind::choice:
      if (tag == "string" && x.is_string()) {
        if (const auto i = p.choice_index(x.get<std::string>())) plain = static_cast<double>(*i);
      }
      break;
  }
  if (!plain || !std::isfinite(*plain)) return std::nullopt;
  return p.clamp(*plain);
}

}  // namespace fusko::processor
