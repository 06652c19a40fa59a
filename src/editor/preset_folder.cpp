#include "editor/preset_folder.hpp"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace fusko::editor {

namespace {

#if defined(_WIN32)
// The roaming application-data folder; the wide form keeps every character of its name.
std::filesystem::path data_folder() {
  if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata != nullptr && appdata[0] != L'\0') return appdata;
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}
#else
// A variable that is set to an absolute path; the XDG rules ignore relative ones.
const char* absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? v : nullptr;
}

std::filesystem::path home_folder() {
  if (const char* home = absolute_env("HOME")) return home;
  // No HOME (started by a service manager): the account's home folder.
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::filesystem::path data_folder() {
  if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr && appdata[0] != '\0') return appdata;
  if (const char* xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (const auto home = home_folder(); !home.empty()) return home / ".local" / "share";
  std::error_code ec;
  const auto temporary = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temporary;
}
#endif

}  // namespace

std::filesystem::path preset_folder() { return data_folder() / "ZELK" / "FUSKO" / "presets"; }

}  // namespace fusko::editor
