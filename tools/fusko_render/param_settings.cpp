#include "fusko_render/param_settings.hpp"

#include <algorithm>
#include <cmath>

namespace fusko::render {

namespace {

using clap_host::ParamDirectory;
using clap_host::ParamEntry;

// Stepped parameters by their plain values, which --set also takes and
// --list shows beside each choice.
std::string range_text(const ParamDirectory& d, const ParamEntry& p) {
  if (p.stepped) return std::to_string(std::lround(p.min_value)) + " to " + std::to_string(std::lround(p.max_value));
  return d.text(p, p.min_value) + " to " + d.text(p, p.max_value);
}

std::string known_ids(const ParamDirectory& d) {
  std::string ids;
  for (const ParamEntry& p : d.entries()) {
    if (p.string_id.empty()) continue;
    ids += ids.empty() ? "" : ", ";
    ids += p.string_id;
  }
  return ids.empty() ? std::string("see --list") : ids;
}

std::string choices_text(const ParamDirectory& d, const ParamEntry& p) {
  std::string s;
  for (const std::string& t : d.step_texts(p)) s += (s.empty() ? "" : ", ") + t;
  return s;
}

}  // namespace

clap_host::Result<std::vector<ParamChange>> resolve_settings(const ParamDirectory& params,
                                                             const std::vector<Setting>& settings) {
  using R = clap_host::Result<std::vector<ParamChange>>;
  std::vector<ParamChange> changes;
  for (const Setting& s : settings) {
    const ParamEntry* p = params.find(s.id);
    if (p == nullptr) return R::fail("--set " + s.typed + ": no parameter " + s.id + " (parameters: " + known_ids(params) + ")");
    const auto parsed = params.parse(*p, s.value);
    switch (parsed.outcome) {
      case clap_host::ValueOutcome::ok:
        break;
      case clap_host::ValueOutcome::out_of_range:
        if (p->stepped)
          return R::fail("--set " + s.typed + ": value out of range for " + p->name + " (" + range_text(params, *p) +
                         " or one of " + choices_text(params, *p) + ")");
        return R::fail("--set " + s.typed + ": value out of range for " + p->name + " (" + range_text(params, *p) + ")");
      case clap_host::ValueOutcome::unparsable:
        if (p->stepped)
          return R::fail("--set " + s.typed + ": not a value of " + p->name + " (" + range_text(params, *p) +
                         " or one of " + choices_text(params, *p) + ")");
        return R::fail("--set " + s.typed + ": not a value of " + p->name + " (a number, " + range_text(params, *p) + ")");
    }
    // A later --set of the same parameter wins.
    const auto same = std::find_if(changes.begin(), changes.end(), [&](const ParamChange& c) { return c.id == p->id; });
    if (same != changes.end()) same->value = parsed.value;
    else changes.push_back({p->id, parsed.value});
  }
  return R::ok(std::move(changes));
}

void print_param_list(const ParamDirectory& params, std::FILE* out) {
  std::size_t id_width = 2;
  std::size_t name_width = 4;
  std::size_t range_width = 5;
  for (const ParamEntry& p : params.entries()) {
    range_width = std::max(range_width, range_text(params, p).size());
    id_width = std::max(id_width, p.string_id.empty() ? std::to_string(p.id).size() : p.string_id.size());
    name_width = std::max(name_width, p.name.size());
  }
  const int iw = static_cast<int>(id_width);
  const int nw = static_cast<int>(name_width);
  const int rw = static_cast<int>(range_width);
  std::fprintf(out, "%-*s  %-*s  %-*s  %s\n", iw, "id", nw, "name", rw, "range", "default");
  for (const ParamEntry& p : params.entries()) {
    const std::string id = p.string_id.empty() ? std::to_string(p.id) : p.string_id;
    std::fprintf(out, "%-*s  %-*s  %-*s  %s\n", iw, id.c_str(), nw, p.name.c_str(), rw, range_text(params, p).c_str(),
                 params.text(p, p.default_value).c_str());
    if (!p.stepped) continue;
    const auto texts = params.step_texts(p);
    for (std::size_t i = 0; i < texts.size(); ++i)
      std::fprintf(out, "%-*s    %3.0f  %s\n", iw, "", std::ceil(p.min_value) + static_cast<double>(i), texts[i].c_str());
  }
}

}  // namespace fusko::render
