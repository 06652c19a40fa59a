#include "clap_host/param_directory.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "framework/param.hpp"

namespace fusko::clap_host {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// The number at the start of the text, if there is one ("-18 dB" → -18).
std::optional<double> leading_number(std::string_view text, bool whole_text) {
  text = framework::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || !std::isfinite(v)) return std::nullopt;
  if (whole_text && end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The state text: a 64-bit little-endian length and the JSON after it, or
// plain JSON from another plug-in built differently.
std::string_view state_json(std::string_view bytes) {
  if (bytes.size() >= 8) {
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    if (n == bytes.size() - 8) return bytes.substr(8);
  }
  const auto brace = bytes.find('{');
  return brace == std::string_view::npos ? std::string_view{} : bytes.substr(brace);
}

void name_from_state(const Instance& instance, std::vector<ParamEntry>& entries) {
  const auto bytes = instance.save_state();
  if (!bytes) return;
  const std::string_view text = state_json(*bytes);
  const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return;
  const auto params = doc.find("params");
  if (params == doc.end() || !params->is_object()) return;
  for (const auto& item : params->items()) {
    const std::string& key = item.key();
    const clap_id id = framework::numeric_id_for(key);
    for (ParamEntry& e : entries)
      if (e.id == id && e.string_id.empty()) e.string_id = key;
  }
}

}  // namespace

ParamDirectory ParamDirectory::read(const Instance& instance) {
  ParamDirectory d;
  d.plugin_ = &instance.plugin();
  d.params_ = instance.params();
  if (d.params_ == nullptr || d.params_->count == nullptr || d.params_->get_info == nullptr) {
    d.params_ = nullptr;
    return d;
  }
  const std::uint32_t n = d.params_->count(d.plugin_);
  for (std::uint32_t i = 0; i < n; ++i) {
    clap_param_info_t info{};
    if (!d.params_->get_info(d.plugin_, i, &info)) continue;
    info.name[sizeof info.name - 1] = '\0';
    d.entries_.push_back({info.id, {}, info.name, info.min_value, info.max_value, info.default_value,
                          (info.flags & CLAP_PARAM_IS_STEPPED) != 0});
  }
  name_from_state(instance, d.entries_);
  return d;
}

const ParamEntry* ParamDirectory::find(std::string_view key) const noexcept {
  const clap_id id = framework::numeric_id_for(key);
  for (const ParamEntry& e : entries_)
    if (e.id == id && (e.string_id.empty() || e.string_id == key)) return &e;
  const std::string wanted = lower(key);
  for (const ParamEntry& e : entries_)
    if (lower(e.name) == wanted) return &e;
  return nullptr;
}

std::string ParamDirectory::text(const ParamEntry& p, double value) const {
  char buf[256] = {};
  if (params_ != nullptr && params_->value_to_text != nullptr &&
      params_->value_to_text(plugin_, p.id, value, buf, sizeof buf)) {
    buf[sizeof buf - 1] = '\0';
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

std::vector<std::string> ParamDirectory::step_texts(const ParamEntry& p) const {
  std::vector<std::string> out;
  if (!p.stepped) return out;
  for (double v = std::ceil(p.min_value); v <= p.max_value; v += 1.0) out.push_back(text(p, v));
  return out;
}

ParsedValue ParamDirectory::parse(const ParamEntry& p, std::string_view typed) const {
  const std::string t(framework::trim(typed));
  double v = 0.0;
  if (params_ != nullptr && params_->text_to_value != nullptr &&
      params_->text_to_value(plugin_, p.id, t.c_str(), &v) && std::isfinite(v)) {
    const bool at_min = v <= p.min_value;
    const bool at_max = v >= p.max_value;
    const auto typed_number = leading_number(t, false);
    if ((at_min || at_max) && typed_number) {
      const std::string end_text = text(p, at_min ? p.min_value : p.max_value);
      const auto end_number = leading_number(end_text, false);
      if (end_number && *end_number != *typed_number && lower(end_text) != lower(t))
        return {ValueOutcome::out_of_range, v};
    }
    return {ValueOutcome::ok, v};
  }
  const auto plain = leading_number(t, true);
  if (!plain) return {ValueOutcome::unparsable, 0.0};
  if (*plain < p.min_value || *plain > p.max_value) return {ValueOutcome::out_of_range, *plain};
  if (p.stepped && *plain != std::round(*plain)) return {ValueOutcome::unparsable, *plain};
  return {ValueOutcome::ok, *plain};
}

}  // namespace fusko::clap_host
