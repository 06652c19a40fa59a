#include "folder_fixture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

namespace fusko::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fusko-presets-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    std::abort();
  }
  path_ = made;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) ADD_FAILURE() << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string preset_json(std::string_view name, std::string_view params_members, std::string_view extra) {
  std::ostringstream s;
  s << "{\n  \"format\": \"zelk-preset\",\n  \"format_version\": 1,\n  \"plugin\": \"example.zelk.fusko\",\n"
    << "  \"name\": \"" << name << "\",\n  \"category\": \"\",\n  \"note\": \"\",\n"
    << "  \"params\": {" << params_members << "}";
  if (!extra.empty()) s << ",\n  " << extra;
  s << "\n}";
  return s.str();
}

}  // namespace fusko::test
