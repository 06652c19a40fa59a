#pragma once
// Preset files on disk. Files are never kept open: each call opens, reads or
// writes, and closes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "editor/outcome.hpp"
#include "editor/preset.hpp"

namespace fusko::editor {

// The whole content of a regular file (a FIFO or device is refused without
// being waited on); the system's error text otherwise.
Outcome<std::string> read_regular_file(const std::filesystem::path& path);

// Reads, checks for UTF-8 and loads a preset file (load_preset_text).
Outcome<Preset> read_preset_file(const std::filesystem::path& path);

// Writes the preset's text to "." + file name + ".tmp" beside path, with
// every write, the flush to disk and the close checked, then renames it over
// path; so an existing file is either replaced whole or left as it was.
// nullopt when written, else "writing the file: " + the system's error text;
// the temporary file never outlives a failure.
std::optional<std::string> write_preset_file(const std::filesystem::path& path, const Preset& preset);

// "." + name + ".tmp": where write_preset_file writes before the rename.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error_number);

}  // namespace fusko::editor
