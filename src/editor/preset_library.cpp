#include "editor/preset_library.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "editor/preset_files.hpp"
#include "editor/preset_name.hpp"
#include "editor/unicode.hpp"

#if defined(_WIN32)
// The C runtime's calls with wide names, as std::filesystem paths are there.
static int unlink(const wchar_t* path) { return ::_wunlink(path); }
static int rmdir(const wchar_t* path) { return ::_wrmdir(path); }
#endif

namespace fusko::editor {

namespace fs = std::filesystem;

namespace {

// A category folder's name as the list shows it; nullopt for folders it never enters.
std::optional<std::string> category_folder_name(const fs::path& sub) {
  std::string name = sub.filename().string();
  if (name.empty() || name.front() == '.' || !unicode::is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

Outcome<PresetEntry> user_entry(const fs::path& file, const std::string& category) {
  using R = Outcome<PresetEntry>;
  std::error_code ec;
  // Regular files only: reading a FIFO named x.json would never return.
  if (!fs::is_regular_file(file, ec)) return R::failure("not a regular file");
  if (file.extension() != ".json") return R::failure("not a preset file (the name does not end in .json)");
  auto preset = read_preset_file(file);
  if (!preset) return R::failure(preset.error());
  const std::string stem = file.stem().string();
  PresetEntry entry;
  entry.display_name = unicode::is_valid_utf8(stem) ? stem : preset.value().name;
  entry.category = category;
  entry.preset = std::move(preset).value();
  entry.file = file;
  entry.user = true;
  return R::success(std::move(entry));
}

// The user presets lying directly in one folder; folders inside it are
// remembered in subfolders when asked for, never entered here.
void list_folder(const fs::path& folder, const std::string& category, std::vector<PresetEntry>& out,
                 std::vector<fs::path>* subfolders) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& e = *it;
    std::error_code type_ec;
    if (e.is_directory(type_ec)) {
      if (subfolders != nullptr) subfolders->push_back(e.path());
      continue;
    }
    if (!e.is_regular_file(type_ec) || e.path().extension() != ".json") continue;
    if (auto entry = user_entry(e.path(), category)) out.push_back(std::move(entry).value());
  }
}

}  // namespace

std::vector<PresetEntry> list_presets(const fs::path& folder) {
  std::vector<PresetEntry> list;
  PresetEntry factory;
  factory.preset = make_factory_preset();
  factory.display_name = factory.preset.name;
  factory.category = factory.preset.category;
  list.push_back(std::move(factory));

  std::vector<PresetEntry> user;
  std::vector<fs::path> subfolders;
  list_folder(folder, std::string(default_category), user, &subfolders);
  for (const fs::path& sub : subfolders) {
    if (const auto name = category_folder_name(sub)) list_folder(sub, *name, user, nullptr);
  }

  struct Keyed {
    std::string category;
    std::string name;
    PresetEntry* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(user.size());
  for (PresetEntry& e : user) keyed.push_back({unicode::lower_case(e.category), unicode::lower_case(e.display_name), &e});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.category != b.category ? a.category < b.category : a.name < b.name;
  });
  for (const Keyed& k : keyed) list.push_back(std::move(*k.entry));
  return list;
}

Outcome<PresetEntry> read_user_preset(const fs::path& folder, const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (same_folder(parent, folder)) return user_entry(file, std::string(default_category));
  if (same_folder(parent.parent_path(), folder)) {
    if (const auto name = category_folder_name(parent)) return user_entry(file, *name);
  }
  return Outcome<PresetEntry>::failure("not in the preset folder or one of its category folders");
}

Outcome<fs::path> save_preset(const fs::path& folder, std::string_view category, std::string_view name,
                              const processor::ProcessorParams& params) {
  using R = Outcome<fs::path>;
  const std::string clean_name = clean_preset_name(name);
  if (clean_name.empty()) return R::failure("the preset needs a name");
  std::string clean_category = clean_preset_name(category);
  if (clean_category.empty()) clean_category = default_category;

  const fs::path category_folder = folder / clean_category;
  std::error_code ec;
  fs::create_directories(category_folder, ec);
  if (ec) return R::failure("preset folder: " + ec.message());

  const fs::path file = category_folder / (clean_name + ".json");
  if (auto error = write_preset_file(file, preset_from_params(params, clean_name, clean_category)))
    return R::failure(std::move(*error));
  return R::success(file);
}

std::optional<std::string> delete_preset(const PresetEntry& entry) {
  if (!entry.file) return "a factory preset cannot be deleted";
  if (::unlink(entry.file->c_str()) != 0) return system_error_text(errno);
  // Succeeds only when the folder is now empty; then the category is gone too.
  ::rmdir(entry.file->parent_path().c_str());
  return std::nullopt;
}

}  // namespace fusko::editor
