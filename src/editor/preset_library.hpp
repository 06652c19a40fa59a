#pragma once
// The preset library: the factory preset followed by the user presets found
// in the preset folder, and the operations that change that folder. All of it
// runs on the editor's GUI thread; the list is rebuilt after Save and Delete.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/outcome.hpp"
#include "editor/preset.hpp"
#include "processor/params.hpp"

namespace fusko::editor {

inline constexpr std::string_view default_category = "User";

struct PresetEntry {
  std::string display_name;  // a user file's name without ".json" (its "name" when that is not UTF-8)
  std::string category;      // the folder holding the file; "User" directly in the preset folder
  Preset preset;
  std::optional<std::filesystem::path> file;  // absent for the factory preset
  bool user = false;
};

// "Init" first, then the user presets sorted by category and name (both
// lower-cased). Never fails: unreadable folders and files, files that are
// not regular, not UTF-8 or not presets of this plug-in are left out.
std::vector<PresetEntry> list_presets(const std::filesystem::path& folder);

// The entry list_presets makes of one file of the folder, or why it leaves
// the file out: not a regular .json file, not directly in the folder or in a
// category folder it lists, or the file's own reading error.
Outcome<PresetEntry> read_user_preset(const std::filesystem::path& folder, const std::filesystem::path& file);

// Writes the current parameters (all but the excluded ones) as
// <folder>/<category>/<name>.json, replacing a file of that name. Name and
// category are cleaned; an empty category is "User". Returns the written
// path, or "the preset needs a name", "preset folder: …" or "writing the
// file: …"; a failure leaves an existing file as it was.
Outcome<std::filesystem::path> save_preset(const std::filesystem::path& folder, std::string_view category,
                                           std::string_view name, const processor::ProcessorParams& params);

// Removes the entry's file, then its folder if that is now empty. Returns
// the error: "a factory preset cannot be deleted" or the system's text;
// nullopt when deleted.
std::optional<std::string> delete_preset(const PresetEntry& entry);

}  // namespace fusko::editor
