#pragma once
// The plug-in's parameters as a host sees them, looked up by the string ids
// people type. CLAP hosts only see numeric ids; ours are derived from the
// string ids (fusko::framework::numeric_id_for), so a typed id is hashed and
// then checked against the plug-in's own list. The string ids for listing are
// read from the plug-in's saved state, which names every parameter.
#include <clap/ext/params.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clap_host/instance.hpp"

namespace fusko::clap_host {

struct ParamEntry {
  clap_id id;
  std::string string_id;  // empty when the saved state does not name it
  std::string name;
  double min_value;
  double max_value;
  double default_value;
  bool stepped;
};

enum class ValueOutcome { ok, unparsable, out_of_range };

struct ParsedValue {
  ValueOutcome outcome;
  double value;  // plain value, meaningful when outcome is ok
};

class ParamDirectory {
public:
  // Empty when the plug-in has no params extension.
  static ParamDirectory read(const Instance& instance);

  const std::vector<ParamEntry>& entries() const noexcept { return entries_; }

  // By string id (hashed, then verified to exist), else by display name
  // (case-insensitive). Null when neither matches.
  const ParamEntry* find(std::string_view key) const noexcept;

  // The plug-in's own text for a value; the bare number if it has none.
  std::string text(const ParamEntry& p, double value) const;
  // Stepped parameters: the text of every whole value from min to max.
  std::vector<std::string> step_texts(const ParamEntry& p) const;

  // Reads typed text with the plug-in's text_to_value. Because that clamps,
  // a value the plug-in put on a range end counts as out of range unless the
  // number typed is the number the plug-in shows for that end (thresh=-36 is
  // fine, thresh=-40 is not). Text the plug-in rejects is still taken when it
  // is a plain number, then as a plain value checked against min and max
  // (so cell=3 picks the fourth choice).
  ParsedValue parse(const ParamEntry& p, std::string_view text) const;

private:
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ = nullptr;
  std::vector<ParamEntry> entries_;
};

}  // namespace fusko::clap_host
