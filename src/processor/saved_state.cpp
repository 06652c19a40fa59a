#include "processor/saved_state.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "processor/product.hpp"

namespace fusko::processor {

using framework::Param;
using framework::ParamKind;

namespace {

// Shortest text that reads back to the same 32-bit float, in the JSON
// writer's style (integral values keep a ".0").
std::string float_text(float v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string escape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string tagged_value(const Param& p) {
  switch (p.kind()) {
    case ParamKind::float_linear:
      return "{\"f32\":" + float_text(p.value()) + "}";
    case ParamKind::integer:
      return "{\"i32\":" + std::to_string(p.index()) + "}";
    case ParamKind::on_off:
      return std::string("{\"bool\":") + (p.on() ? "true" : "false") + "}";
    case ParamKind::choice:
      return "{\"string\":\"" + escape(p.choice_id(p.index())) + "\"}";
  }
  return "null";
}

std::string editor_state_text(EditorSize size) {
  return "{\"size\":[" + std::to_string(size.width) + "," + std::to_string(size.height) + "]}";
}

// The value a tagged object asks for, or nullopt when it does not fit the parameter.
std::optional<double> tagged_to_plain(const Param& p, const nlohmann::json& v) {
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  const auto it = v.cbegin();
  const std::string& tag = it.key();
  const nlohmann::json& x = it.value();
  switch (p.kind()) {
    case ParamKind::float_linear:
      if (tag == "f32" && x.is_number()) return static_cast<double>(static_cast<float>(x.get<double>()));
      return std::nullopt;
    case ParamKind::integer:
      if (tag == "i32" && x.is_number_integer()) return static_cast<double>(x.get<std::int64_t>());
      return std::nullopt;
    case ParamKind::on_off:
      if (tag == "bool" && x.is_boolean()) return x.get<bool>() ? 1.0 : 0.0;
      return std::nullopt;
    case ParamKind::choice:
      if (tag == "string" && x.is_string()) {
        const auto i = p.choice_index(x.get<std::string>());
        if (i) return static_cast<double>(*i);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string save_state_text(const ProcessorParams& params) {
  std::vector<const Param*> sorted;
  for (std::size_t i = 0; i < params.set().size(); ++i) sorted.push_back(&params.set().at(i));
  std::sort(sorted.begin(), sorted.end(), [](const Param* a, const Param* b) { return a->id() < b->id(); });

  std::string out = "{\"version\":\"";
  out += product::version;
  out += "\",\"params\":{";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i != 0) out += ',';
    out += '"' + escape(sorted[i]->id()) + "\":" + tagged_value(*sorted[i]);
  }
  out += "},\"fields\":{\"editor-state\":\"" + escape(editor_state_text(params.editor_size())) + "\"}}";
  return out;
}

bool load_state_text(ProcessorParams& params, std::string_view text) {
  const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  if (!doc.contains("version") || !doc.contains("params") || !doc.contains("fields")) return false;
  const auto& ps = doc["params"];
  const auto& fields = doc["fields"];
  if (!ps.is_object() || !fields.is_object()) return false;

  std::optional<EditorSize> size;
  if (fields.contains("editor-state") && fields["editor-state"].is_string()) {
    const auto es = nlohmann::json::parse(fields["editor-state"].get<std::string>(), nullptr, false);
    if (es.is_object() && es.contains("size") && es["size"].is_array() && es["size"].size() == 2 &&
        es["size"][0].is_number_unsigned() && es["size"][1].is_number_unsigned())
      size = EditorSize{es["size"][0].get<std::uint32_t>(), es["size"][1].get<std::uint32_t>()};
  }

  for (const auto& [id, value] : ps.items()) {
    Param* p = params.set().find(id);
    if (p == nullptr) continue;
    if (const auto plain = tagged_to_plain(*p, value)) p->set_value(*plain);
  }
  if (size) params.set_editor_size(*size);
  return true;
}

}  // namespace fusko::processor
