// FUSKO's user presets for hosts' preset browsers: the same folder, the same
// reading and the same application as the editor's preset browser.
#include <filesystem>

#include "editor/preset_apply.hpp"
#include "editor/preset_files.hpp"
#include "editor/preset_folder.hpp"
#include "editor/preset_library.hpp"
#include "framework/preset_catalogue.hpp"
#include "processor/lib.hpp"

namespace fusko::editor {
namespace {

// A host's preset load is no edit of the user's: the values are set at once
// and the face asks the host to read them all again, as after a state load.
class DirectSetting final : public ParamSettingContext {
public:
  explicit DirectSetting(framework::ParamSet& set) : set_(set) {}
  void begin_gesture(const framework::Param&) override {}
  void set_normalised(const framework::Param& p, double normalised) override {
    if (framework::Param* own = set_.find(p.id())) own->set_value(own->from_normalised(normalised));
  }
  void end_gesture(const framework::Param&) override {}

private:
  framework::ParamSet& set_;
};

class UserPresets final : public framework::PresetCatalogue {
public:
  std::string folder() const override { return preset_folder().string(); }
  const char* file_extension() const override { return "json"; }

  std::optional<std::string> describe(const std::string& path, framework::PresetListing& out) const override {
    auto entry = read_user_preset(preset_folder(), std::filesystem::path(path));
    if (!entry) return entry.error();
    out.name = entry.value().display_name;
    out.category = entry.value().category;
    out.note = entry.value().preset.note;
    return std::nullopt;
  }

  std::optional<std::string> load(framework::Plugin& plugin, const std::string& path) const override {
    // Any preset file of this plug-in loads, wherever the host found it.
    auto preset = read_preset_file(std::filesystem::path(path));
    if (!preset) return preset.error();
    // The faces only ever hold the product's own plug-in object.
    auto& params = static_cast<processor::ProcessorPlugin&>(plugin).processor_params();
    DirectSetting setting(params.set());
    apply_preset(preset.value(), params, setting);
    return std::nullopt;
  }
};

}  // namespace
}  // namespace fusko::editor

namespace fusko::framework {

const PresetCatalogue& product_presets() noexcept {
  static const editor::UserPresets presets;
  return presets;
}

}  // namespace fusko::framework
