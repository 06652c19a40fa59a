#pragma once
// Real folders for the preset library tests: a fresh temporary folder per
// test, removed afterwards, and small helpers to put files in it.
#include <filesystem>
#include <string>
#include <string_view>

namespace fusko::test {

class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Creates missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// A preset file's text in the written layout, for this plug-in, with the
// given members inside "params" (JSON text without the braces) and any extra
// top-level members after it.
std::string preset_json(std::string_view name, std::string_view params_members, std::string_view extra = {});

}  // namespace fusko::test
