// Linux: the cache follows ZELK_SIMD_CACHE, LOCALAPPDATA, the XDG cache
// folder, then ~/.cache; libraries are loaded with dlopen through the
// verified descriptor's /proc/self/fd path.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "loader/platform.hpp"

namespace fusko::loader {

namespace {

class ProcessEnvironment final : public Environment {
public:
  std::optional<std::string> get(const char* name) const override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& process_environment() noexcept {
  static const ProcessEnvironment env;
  return env;
}

namespace platform {
namespace {

std::string system_text(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string failure(const std::string& path, int error) { return path + ": " + system_text(error); }

// An empty value counts as unset: it names no folder (and cannot exist on Windows).
std::optional<std::string> non_empty(const Environment& env, const char* name) {
  std::optional<std::string> value = env.get(name);
  if (value && value->empty()) value.reset();
  return value;
}

// A relative folder would depend on whatever the host's working folder is
// when the first instance is made; it is taken from there once, absolutely.
CacheFolder absolute(std::string path) {
  if (path.front() == '/') return {std::move(path), {}};
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return {{}, "getcwd: " + system_text(errno)};
  std::string joined = join_path(cwd, path);
  std::free(cwd);
  return {std::move(joined), {}};
}

}  // namespace

const std::string_view library_suffix = ".so";

CacheFolder cache_folder(const Environment& env) {
  if (std::optional<std::string> explicit_folder = non_empty(env, "ZELK_SIMD_CACHE"))
    return absolute(std::move(*explicit_folder));
  if (std::optional<std::string> local = non_empty(env, "LOCALAPPDATA"))
    return absolute(join_path(join_path(*local, "ZELK"), "simd"));
  // The XDG rules ignore a relative XDG_CACHE_HOME.
  if (std::optional<std::string> xdg = non_empty(env, "XDG_CACHE_HOME"); xdg && xdg->front() == '/')
    return {join_path(join_path(*xdg, "ZELK"), "simd"), {}};
  if (std::optional<std::string> home = non_empty(env, "HOME"))
    return absolute(join_path(join_path(join_path(*home, ".cache"), "ZELK"), "simd"));
  return {{}, std::string(no_cache_folder_text)};
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

unsigned long process_id() noexcept { return static_cast<unsigned long>(getpid()); }

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = other.release();
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

std::intptr_t ReadFile::release() noexcept {
  const std::intptr_t h = handle_;
  handle_ = -1;
  return h;
}

std::optional<std::size_t> ReadFile::read(std::span<std::byte> buffer) noexcept {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<ReadFile> open_for_verify(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  ReadFile file(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  // Another user who owns the file, or may write it, could change the bytes
  // after they were verified. Root's files are trusted (a shared read-only cache).
  const bool trusted_owner = st.st_uid == geteuid() || st.st_uid == 0;
  if (!S_ISREG(st.st_mode) || !trusted_owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
  return file;
}

Failure create_private_folders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    struct stat st;
    if (!prefix.empty() && stat(prefix.c_str(), &st) != 0) {
      if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return failure(prefix, errno);
      if (stat(prefix.c_str(), &st) != 0) return failure(prefix, errno);
    }
    if (!prefix.empty() && !S_ISDIR(st.st_mode)) return failure(prefix, ENOTDIR);
    if (end == std::string::npos) return std::nullopt;
  }
}

Failure write_file(const std::string& path, std::span<const std::byte> bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return failure(path, errno);
  const std::byte* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      close(fd);
      return failure(path, error);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    return failure(path, error);
  }
  if (close(fd) != 0) return failure(path, errno);
  return std::nullopt;
}

Failure replace_file(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return failure(to, errno);
  return std::nullopt;
}

void remove_file(const std::string& path) noexcept { unlink(path.c_str()); }

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

bool is_own_regular_file(const std::string& path) noexcept {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

LoadedLibrary load_library(ReadFile file, const std::string& path) {
  const std::string fd_path = "/proc/self/fd/" + std::to_string(file.handle());
  void* handle = dlopen(fd_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    std::string error = text != nullptr ? text : "dlopen";
    // Name the cached file rather than the descriptor it was read through.
    if (const std::size_t at = error.find(fd_path); at != std::string::npos) error.replace(at, fd_path.size(), path);
    return {nullptr, std::move(error)};
  }
  // The descriptor stays open for as long as the library is loaded (for good):
  // the dynamic linker knows the library by its /proc/self/fd name, and a
  // later load through a reused descriptor number would be taken for this one.
  file.release();
  return {handle, {}};
}

const void* find_symbol(void* library, const char* name) noexcept { return dlsym(library, name); }

void append_to_file(const std::string& path, std::string_view text) noexcept {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return;
  const ssize_t ignored = write(fd, text.data(), text.size());
  static_cast<void>(ignored);
  close(fd);
}

}  // namespace platform
}  // namespace fusko::loader
