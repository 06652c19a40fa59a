#include "fusko_render/preset_options.hpp"

#include <algorithm>
#include <filesystem>

#include "editor/preset_apply.hpp"
#include "editor/preset_files.hpp"
#include "editor/preset_library.hpp"
#include "editor/preset_name.hpp"
#include "processor/params.hpp"

namespace fusko::render {

namespace {

using clap_host::ParamDirectory;
using clap_host::ParamEntry;

// The plug-in's entry for a parameter of our own set: by string id only,
// never by display name.
const ParamEntry* entry_for(const ParamDirectory& params, const framework::Param& p) {
  const ParamEntry* e = params.find(p.id());
  return e != nullptr && e->string_id == p.id() ? e : nullptr;
}

// Our parameter set holding the plug-in's current values.
clap_host::Result<bool> read_values(const clap_host::Instance& instance, const ParamDirectory& params,
                                    processor::ProcessorParams& into) {
  using R = clap_host::Result<bool>;
  const clap_plugin_params_t* ext = instance.params();
  for (std::size_t i = 0; i < into.set().size(); ++i) {
    framework::Param& p = into.set().at(i);
    const ParamEntry* e = entry_for(params, p);
    double v = 0.0;
    if (e == nullptr || ext == nullptr || ext->get_value == nullptr || !ext->get_value(&instance.plugin(), e->id, &v))
      return R::fail("the plug-in does not report a value for parameter " + p.id());
    p.set_value(v);  // CLAP values are plain values
  }
  return R::ok(true);
}

// Offline there is no user to group edits for: each value set becomes one
// change handed over before processing starts.
class CollectChanges final : public editor::ParamSettingContext {
public:
  explicit CollectChanges(const ParamDirectory& params) : params_(params) {}
  void begin_gesture(const framework::Param&) override {}
  void set_normalised(const framework::Param& p, double normalised) override {
    if (const ParamEntry* e = entry_for(params_, p)) changes.push_back({e->id, p.from_normalised(normalised)});
  }
  void end_gesture(const framework::Param&) override {}

  std::vector<ParamChange> changes;

private:
  const ParamDirectory& params_;
};

}  // namespace

clap_host::Result<std::vector<ParamChange>> preset_changes(const clap_host::Instance& instance,
                                                           const ParamDirectory& params, const std::string& file) {
  using R = clap_host::Result<std::vector<ParamChange>>;
  auto preset = editor::read_preset_file(file);
  if (!preset) return R::fail("--preset " + file + ": " + preset.error());
  processor::ProcessorParams current;
  if (auto read = read_values(instance, params, current); !read) return R::fail(read.error());
  CollectChanges collect(params);
  editor::apply_preset(preset.value(), current, collect);
  return R::ok(std::move(collect.changes));
}

clap_host::Result<std::string> preset_name_for_file(const std::string& file) {
  using R = clap_host::Result<std::string>;
  std::string stem = std::filesystem::path(file).filename().string();
  if (stem.size() > 5 && stem.ends_with(".json")) stem.resize(stem.size() - 5);
  std::string name = editor::clean_preset_name(stem);
  if (name.empty()) return R::fail("--save-preset " + file + ": the preset needs a name");
  return R::ok(std::move(name));
}

clap_host::Result<editor::Preset> current_preset(const clap_host::Instance& instance, const ParamDirectory& params,
                                                 const std::string& name) {
  using R = clap_host::Result<editor::Preset>;
  processor::ProcessorParams current;
  if (auto read = read_values(instance, params, current); !read) return R::fail(read.error());
  return R::ok(editor::preset_from_params(current, name, std::string(editor::default_category)));
}

clap_host::Result<bool> write_preset(const std::string& file, const editor::Preset& preset) {
  if (auto error = editor::write_preset_file(file, preset))
    return clap_host::Result<bool>::fail("--save-preset " + file + ": " + *error);
  return clap_host::Result<bool>::ok(true);
}

void merge_changes(std::vector<ParamChange>& into, const std::vector<ParamChange>& later) {
  for (const ParamChange& c : later) {
    const auto same = std::find_if(into.begin(), into.end(), [&](const ParamChange& x) { return x.id == c.id; });
    if (same != into.end()) same->value = c.value;
    else into.push_back(c);
  }
}

}  // namespace fusko::render
