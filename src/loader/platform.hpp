#pragma once
// The loader's seam to the operating system: where the cache lives, files,
// loading a library from an open file, the process id. Everything above it
// is the same on every system; platform_linux.cpp implements it for Linux.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loader/environment.hpp"

namespace fusko::loader::platform {

// Error texts are the system's own wording; a null optional means success.
using Failure = std::optional<std::string>;

inline constexpr std::string_view no_cache_folder_text = "nie je priečinok cache (LOCALAPPDATA / HOME)";
// Cached builds are named by digest with the system's library suffix.
extern const std::string_view library_suffix;

// The absolute folder for cached builds, or why there is none.
struct CacheFolder {
  std::string path;
  std::string error;  // set when `path` is empty
};
CacheFolder cache_folder(const Environment& env);

std::string join_path(std::string_view folder, std::string_view name);
unsigned long process_id() noexcept;

// A file open for reading; closed when destroyed unless a library was loaded from it.
class ReadFile {
public:
  explicit ReadFile(std::intptr_t handle) noexcept : handle_(handle) {}
  ReadFile(ReadFile&& other) noexcept : handle_(other.release()) {}
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  // Bytes read into `buffer`, 0 at the end of the file, nothing on an error.
  std::optional<std::size_t> read(std::span<std::byte> buffer) noexcept;
  std::intptr_t handle() const noexcept { return handle_; }
  std::intptr_t release() noexcept;

private:
  std::intptr_t handle_;
};

// Opens a file to be verified and then loaded. Only a regular file that no
// other user can change while it is open qualifies; anything else is treated
// as a file that cannot be opened.
std::optional<ReadFile> open_for_verify(const std::string& path);

// Creates `path` and its missing parents, accessible to this user only.
Failure create_private_folders(const std::string& path);
// Creates or truncates `path`, writes `bytes`, flushes them to disk and closes it.
Failure write_file(const std::string& path, std::span<const std::byte> bytes);
// Renames `from` to `to`, replacing a file of that name.
Failure replace_file(const std::string& from, const std::string& to);
void remove_file(const std::string& path) noexcept;
// The names in a folder ("." and ".." left out); empty when it cannot be read.
std::vector<std::string> folder_entries(const std::string& path);
// A regular file itself (not a link, folder or device) that belongs to this user.
bool is_own_regular_file(const std::string& path) noexcept;

// Loads a library from the open, verified `file` itself, so that no other
// file can be put in its place between verification and loading. `path` only
// names it in the error text. A loaded library is never unloaded.
struct LoadedLibrary {
  void* handle = nullptr;
  std::string error;  // set when `handle` is null
};
LoadedLibrary load_library(ReadFile file, const std::string& path);
const void* find_symbol(void* library, const char* name) noexcept;

// Appends `text` to the file at `path`, creating it if missing; failures are ignored.
void append_to_file(const std::string& path, std::string_view text) noexcept;

}  // namespace fusko::loader::platform
