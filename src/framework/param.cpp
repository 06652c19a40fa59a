#include "framework/param.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/require.hpp"

namespace fusko::framework {

void LinearSmoother::configure(double ms, double sample_rate) noexcept {
  const double n = std::round(ms * sample_rate / 1000.0);
  length_ = n >= 1.0 ? static_cast<std::uint32_t>(n) : 1u;
  remaining_ = 0;
  current_ = target_;
}

void LinearSmoother::reset(float value) noexcept {
  current_ = value;
  target_ = value;
  step_ = 0.0f;
  remaining_ = 0;
}

std::uint32_t numeric_id_for(std::string_view id) noexcept {
  std::uint32_t h = 2166136261u;
  for (const char c : id) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h & 0x7FFFFFFFu;
}

std::string_view trim(std::string_view text) noexcept {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> parse_number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string format_decimals(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  double r = std::round(value * scale) / scale;  // half away from zero
  if (r == 0.0) r = 0.0;                         // never "-0.0"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, r);
  return buf;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

Param::Param(ParamSpec definition)
    : spec_(std::move(definition)), numeric_id_(numeric_id_for(spec_.id)), value_(0.0f) {
  FUSKO_REQUIRE(!spec_.id.empty(), "parameter id must not be empty");
  FUSKO_REQUIRE(spec_.max > spec_.min, "parameter range must not be empty");
  if (spec_.kind == ParamKind::choice) {
    FUSKO_REQUIRE(spec_.choices.size() >= 2, "choice parameter needs at least two choices");
    spec_.min = 0.0;
    spec_.max = static_cast<double>(spec_.choices.size() - 1);
  }
  if (spec_.kind == ParamKind::on_off) {
    spec_.min = 0.0;
    spec_.max = 1.0;
  }
  if (spec_.kind != ParamKind::float_linear) spec_.step = 1.0;
  FUSKO_REQUIRE(spec_.default_value >= spec_.min && spec_.default_value <= spec_.max,
                "parameter default must lie in its range");
  set_value(spec_.default_value);
  smoother_.reset(value());
}

double Param::clamp(double plain) const noexcept {
  double v = std::clamp(plain, spec_.min, spec_.max);
  if (spec_.kind != ParamKind::float_linear) v = std::round(v);
  return v;
}

void Param::set_value(double plain) noexcept {
  if (!std::isfinite(plain)) return;  // a host's NaN must not poison the value
  value_.store(static_cast<float>(clamp(plain)), std::memory_order_relaxed);
}

double Param::normalised() const noexcept {
  return (static_cast<double>(value()) - spec_.min) / (spec_.max - spec_.min);
}

double Param::from_normalised(double n) const noexcept {
  return clamp(spec_.min + std::clamp(n, 0.0, 1.0) * (spec_.max - spec_.min));
}

int Param::index() const noexcept { return static_cast<int>(std::lround(value())); }

std::string Param::to_text(double plain) const {
  if (spec_.display != nullptr) return spec_.display(plain);
  switch (spec_.kind) {
    case ParamKind::float_linear:
      return format_decimals(plain, spec_.decimals) + spec_.unit;
    case ParamKind::integer:
      return std::to_string(std::lround(clamp(plain))) + spec_.unit;
    case ParamKind::on_off:
      return plain >= 0.5 ? "On" : "Off";
    case ParamKind::choice:
      return spec_.choices[static_cast<std::size_t>(clamp(plain))].display_name;
  }
  return {};
}

std::optional<double> Param::from_text(std::string_view text) const {
  if (spec_.parse != nullptr) {
    const auto v = spec_.parse(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return clamp(*v);
  }
  const std::string_view t = trim(text);
  switch (spec_.kind) {
    case ParamKind::float_linear:
    case ParamKind::integer: {
      std::string_view number = t;
      const std::string_view unit = trim(spec_.unit);
      if (!unit.empty() && number.size() >= unit.size() &&
          lower(number.substr(number.size() - unit.size())) == lower(unit))
        number.remove_suffix(unit.size());
      const auto v = parse_number(number);
      if (!v) return std::nullopt;
      return clamp(*v);
    }
    case ParamKind::on_off: {
      const std::string l = lower(t);
      if (l == "on" || l == "true" || l == "1" || l == "yes") return 1.0;
      if (l == "off" || l == "false" || l == "0" || l == "no") return 0.0;
      return std::nullopt;
    }
    case ParamKind::choice: {
      const std::string l = lower(t);
      for (std::size_t i = 0; i < spec_.choices.size(); ++i)
        if (l == lower(spec_.choices[i].display_name) || l == lower(spec_.choices[i].id))
          return static_cast<double>(i);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<int> Param::choice_index(std::string_view choice_id) const noexcept {
  for (std::size_t i = 0; i < spec_.choices.size(); ++i)
    if (spec_.choices[i].id == choice_id) return static_cast<int>(i);
  return std::nullopt;
}

const std::string& Param::choice_id(int index) const {
  FUSKO_REQUIRE(!spec_.choices.empty(), "choice_id asked of a parameter without choices");
  if (index < 0 || static_cast<std::size_t>(index) >= spec_.choices.size()) index = 0;
  return spec_.choices[static_cast<std::size_t>(index)].id;
}

}  // namespace fusko::framework
