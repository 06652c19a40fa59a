#include "processor/saved_state.hpp"

#include <algorithm>
#include <utility>
#include <nlohmann/json.hpp>
#include <vector>

#include "processor/product.hpp"
#include "processor/tagged_value.hpp"

namespace fusko::processor {

using framework::Param;
using framework::ParamKind;

namespace {

constexpr std::uint64_t min_editor_side = 100;
constexpr std::uint64_t max_editor_side = 16384;

constexpr std::uint64_t max_editor_scale = 1000;  // percent

// "scale" only once one was chosen: a fresh instance's text stays what it was,
// and builds that know only "size" read the rest as before.
std::string editor_state_text(EditorSize size) {
  std::string text = "{\"size\":[" + std::to_string(size.width) + "," + std::to_string(size.height) + "]";
  if (size.scale != 0) text += ",\"scale\":" + std::to_string(size.scale);
  return text + "}";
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
    out += json_string_text(sorted[i]->id()) + ":" + tagged_value_text(*sorted[i]);
  }
  out += "},\"fields\":{\"editor-state\":" + json_string_text(editor_state_text(params.editor_size())) + "}}";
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
    {
      const auto w = es["size"][0].get<std::uint64_t>();
      const auto h = es["size"][1].get<std::uint64_t>();
      // A size no screen could show falls back to the default.
      const bool plausible = w >= min_editor_side && h >= min_editor_side && w <= max_editor_side && h <= max_editor_side;
      size = plausible ? EditorSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)} : EditorSize{};
      if (plausible && es.contains("scale") && es["scale"].is_number_unsigned() &&
          es["scale"].get<std::uint64_t>() <= max_editor_scale)
        size->scale = static_cast<std::uint32_t>(es["scale"].get<std::uint64_t>());
    }
  }

  // Everything is checked before anything changes: a value of the wrong type
  // refuses the whole state. An unknown id, an unknown choice or a null value
  // leaves only that parameter as it is.
  std::vector<std::pair<Param*, double>> values;
  for (const auto& [id, value] : ps.items()) {
    Param* p = params.set().find(id);
    if (p == nullptr) continue;
    if (!tagged_value_fits(*p, value)) return false;
    if (const auto plain = tagged_to_plain(*p, value)) values.emplace_back(p, *plain);
  }
  for (const auto& [p, plain] : values) p->set_value(plain);
  if (size) params.set_editor_size(*size);
  return true;
}

}  // namespace fusko::processor
