#pragma once
// What the preset bar shows and does, without any drawing: the preset list,
// the selection, the current category, the save dialog's texts, the status
// line and the armed Delete. One per plug-in instance, kept while its editor
// window is closed, so the bar reopens as it was left.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/preset_apply.hpp"
#include "editor/preset_library.hpp"
#include "framework/editor_host.hpp"
#include "processor/params.hpp"

namespace fusko::editor {

inline constexpr std::string_view no_preset_shown = "\u2014";  // the preset box with nothing selected

class PresetBrowser final : public framework::EditorMemory {
public:
  // Lists the folder at once; the list is read again only after a save or a delete.
  explicit PresetBrowser(std::filesystem::path folder);

  const std::filesystem::path& folder() const noexcept { return folder_; }
  const std::vector<PresetEntry>& entries() const noexcept { return entries_; }
  std::optional<std::size_t> selection() const noexcept { return selection_; }
  const PresetEntry* selected() const noexcept { return selection_ ? &entries_[*selection_] : nullptr; }
  const std::string& current_category() const noexcept { return current_category_; }
  const std::string& status() const noexcept { return status_; }
  bool save_dialog_open() const noexcept { return save_dialog_open_; }
  bool delete_armed() const noexcept { return delete_armed_; }
  // Save and Delete act on user presets only.
  bool selected_is_user() const noexcept { return selected() != nullptr && selected()->user; }

  // The save dialog's text fields, edited in place by the toolkit.
  std::string name_text;
  std::string category_text;

  // Every entry's category once, in list order (two that differ only in
  // ASCII case count as one, the first spelling kept), then "User" if no
  // entry has it; without the factory's "Init" for the save dialog's list.
  std::vector<std::string> categories(bool with_factory = true) const;
  // Indices of the entries in the current category, in list order.
  std::vector<std::size_t> entries_in_current_category() const;
  // A category box entry belongs to the current category (ASCII case ignored,
  // as in the category list).
  bool is_current_category(std::string_view category) const noexcept;
  // What the preset box shows: the selected display name, or "—".
  std::string shown_preset() const;
  // A row of the preset list: user presets carry a trailing "  ·".
  static std::string row_label(const PresetEntry& entry);

  // Applies the entry; it becomes the selection and its category current.
  void apply(std::size_t index, const processor::ProcessorParams& params, ParamSettingContext& context);
  // Applies the category's first entry; with none, the category becomes
  // current and nothing is selected.
  void choose_category(std::string_view category, const processor::ProcessorParams& params,
                       ParamSettingContext& context);
  // Applies the previous (-1) or next (+1) entry of the whole list, or the
  // first when nothing is selected.
  void step(int direction, const processor::ProcessorParams& params, ParamSettingContext& context);

  // Save: the selected user preset again, under its own category and name.
  void save_selected(const processor::ProcessorParams& params);
  // Save as…: the dialog opens with the selected name and the current
  // category ("User" for the factory's).
  void open_save_dialog();
  // OK: saves under the dialog's texts; the dialog stays open on an error.
  void confirm_save(const processor::ProcessorParams& params);
  void cancel_save();
  // The first press arms, the second deletes the selected user preset.
  void press_delete();

private:
  void saved(const std::filesystem::path& file);
  void rebuild();

  std::filesystem::path folder_;
  std::vector<PresetEntry> entries_;
  std::optional<std::size_t> selection_;
  std::string current_category_;
  std::string status_;
  bool save_dialog_open_ = false;
  bool delete_armed_ = false;
};

}  // namespace fusko::editor
