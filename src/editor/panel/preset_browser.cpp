#include "editor/panel/preset_browser.hpp"

#include <algorithm>
#include <utility>

#include "editor/unicode.hpp"

namespace fusko::editor {

namespace {

constexpr std::string_view saved_status = "saved";
constexpr std::string_view deleted_status = "deleted";

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

PresetBrowser::PresetBrowser(std::filesystem::path folder)
    : folder_(std::move(folder)), entries_(list_presets(folder_)) {
  // The factory preset is shown selected but not applied: opening the editor
  // must not change the sound.
  selection_ = 0;
  current_category_ = entries_.front().category;
}

std::vector<std::string> PresetBrowser::categories(bool with_factory) const {
  std::vector<std::string> out;
  bool has_default = false;
  for (const PresetEntry& e : entries_) {
    has_default = has_default || equal_ignoring_ascii_case(e.category, default_category);
    const bool known = std::any_of(out.begin(), out.end(),
                                   [&](const std::string& c) { return equal_ignoring_ascii_case(c, e.category); });
    if (!known) out.push_back(e.category);
  }
  if (!has_default) out.emplace_back(default_category);
  if (!with_factory) std::erase(out, entries_.front().category);
  return out;
}

bool PresetBrowser::is_current_category(std::string_view category) const noexcept {
  return equal_ignoring_ascii_case(category, current_category_);
}

std::vector<std::size_t> PresetBrowser::entries_in_current_category() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (is_current_category(entries_[i].category)) out.push_back(i);
  return out;
}

std::string PresetBrowser::shown_preset() const {
  return selected() != nullptr ? selected()->display_name : std::string(no_preset_shown);
}

std::string PresetBrowser::row_label(const PresetEntry& entry) {
  return entry.user ? entry.display_name + "  \u00b7" : entry.display_name;
}

void PresetBrowser::apply(std::size_t index, const processor::ProcessorParams& params, ParamSettingContext& context) {
  if (index >= entries_.size()) return;
  apply_preset(entries_[index].preset, params, context);
  selection_ = index;
  current_category_ = entries_[index].category;
  status_.clear();
  delete_armed_ = false;
}

void PresetBrowser::choose_category(std::string_view category, const processor::ProcessorParams& params,
                                    ParamSettingContext& context) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (equal_ignoring_ascii_case(entries_[i].category, category)) {
      apply(i, params, context);
      return;
    }
  }
  current_category_ = std::string(category);
  selection_.reset();
  delete_armed_ = false;
}

void PresetBrowser::step(int direction, const processor::ProcessorParams& params, ParamSettingContext& context) {
  const std::size_t n = entries_.size();
  if (n == 0) return;
  std::size_t next = 0;
  if (selection_) next = (*selection_ + n + (direction < 0 ? n - 1 : 1)) % n;
  apply(next, params, context);
}

void PresetBrowser::save_selected(const processor::ProcessorParams& params) {
  if (!selected_is_user()) return;
  const PresetEntry& e = *selected();
  auto written = save_preset(folder_, e.category, e.display_name, params);
  if (!written) {
    status_ = written.error();
    return;
  }
  saved(written.value());
}

void PresetBrowser::open_save_dialog() {
  status_.clear();
  delete_armed_ = false;
  name_text = selected() != nullptr ? selected()->display_name : std::string();
  // Nothing can be saved into the factory's category.
  category_text = current_category_ == entries_.front().category ? std::string(default_category) : current_category_;
  save_dialog_open_ = true;
}

void PresetBrowser::confirm_save(const processor::ProcessorParams& params) {
  auto written = save_preset(folder_, category_text, name_text, params);
  if (!written) {
    status_ = written.error();
    return;
  }
  save_dialog_open_ = false;
  saved(written.value());
}

void PresetBrowser::cancel_save() {
  save_dialog_open_ = false;
  status_.clear();
}

void PresetBrowser::press_delete() {
  if (!selected_is_user()) return;
  if (!delete_armed_) {
    delete_armed_ = true;
    return;
  }
  const auto error = delete_preset(*selected());
  rebuild();
  selection_.reset();
  delete_armed_ = false;
  status_ = error ? *error : std::string(deleted_status);
}

void PresetBrowser::rebuild() { entries_ = list_presets(folder_); }

// Selects what was just written: the entry of that very file, else (the
// file's name read differently) the first user entry of the same category
// and name.
void PresetBrowser::saved(const std::filesystem::path& file) {
  rebuild();
  std::string category = file.parent_path().filename().string();
  std::string name = file.stem().string();
  if (!unicode::is_valid_utf8(category)) category.clear();
  if (!unicode::is_valid_utf8(name)) name.clear();
  selection_.reset();
  for (std::size_t i = 0; i < entries_.size() && !selection_; ++i)
    if (entries_[i].file && *entries_[i].file == file) selection_ = i;
  for (std::size_t i = 0; i < entries_.size() && !selection_; ++i)
    if (entries_[i].user && entries_[i].category == category && entries_[i].display_name == name) selection_ = i;
  if (selection_) current_category_ = entries_[*selection_].category;
  status_ = saved_status;
}

}  // namespace fusko::editor
