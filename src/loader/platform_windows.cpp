// Windows: the cache follows ZELK_SIMD_CACHE, then LOCALAPPDATA\ZELK\simd;
// a verified build is held open denying write and delete until
// LoadLibraryExW has mapped it, so the bytes loaded are the bytes verified.
// Paths and environment values are UTF-8 here and UTF-16 for the system.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <string>

#include "loader/platform.hpp"
#include "loader/windows_text.hpp"

namespace fusko::loader {

namespace {

class ProcessEnvironment final : public Environment {
public:
  std::optional<std::string> get(const char* name) const override {
    const std::wstring wide_name = windows::widen(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
      // Set but empty, or unset.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(size);
    return windows::narrow(value);
  }
};

}  // namespace

const Environment& process_environment() noexcept {
  static const ProcessEnvironment env;
  return env;
}

namespace platform {
namespace {

std::string failure(const std::string& path, DWORD error) { return path + ": " + windows::system_text(error); }

std::optional<std::string> non_empty(const Environment& env, const char* name) {
  std::optional<std::string> value = env.get(name);
  if (value && value->empty()) value.reset();
  return value;
}

// A relative folder is taken, once, from the host's working folder at the time.
CacheFolder absolute(const std::string& path) {
  const std::wstring wide = windows::widen(path);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {{}, failure(path, GetLastError())};
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return {{}, failure(path, GetLastError())};
  full.resize(n);
  return {windows::narrow(full), {}};
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

const std::string_view library_suffix = ".dll";

CacheFolder cache_folder(const Environment& env) {
  if (std::optional<std::string> explicit_folder = non_empty(env, "ZELK_SIMD_CACHE")) return absolute(*explicit_folder);
  if (std::optional<std::string> local = non_empty(env, "LOCALAPPDATA"))
    return absolute(join_path(join_path(*local, "ZELK"), "simd"));
  return {{}, std::string(no_cache_folder_text)};
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !is_separator(out.back())) out += '\\';
  out += name;
  return out;
}

unsigned long process_id() noexcept { return static_cast<unsigned long>(GetCurrentProcessId()); }

namespace {
HANDLE as_handle(std::intptr_t h) noexcept { return reinterpret_cast<HANDLE>(h); }
constexpr std::intptr_t no_handle = -1;  // INVALID_HANDLE_VALUE
}  // namespace

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != no_handle) CloseHandle(as_handle(handle_));
    handle_ = other.release();
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (handle_ != no_handle) CloseHandle(as_handle(handle_));
}

std::intptr_t ReadFile::release() noexcept {
  const std::intptr_t h = handle_;
  handle_ = no_handle;
  return h;
}

std::optional<std::size_t> ReadFile::read(std::span<std::byte> buffer) noexcept {
  DWORD got = 0;
  const DWORD want = buffer.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(buffer.size());
  if (!::ReadFile(as_handle(handle_), buffer.data(), want, &got, nullptr)) return std::nullopt;
  return static_cast<std::size_t>(got);
}

std::optional<ReadFile> open_for_verify(const std::string& path) {
  // Sharing read only: while this handle is open nobody can write, rename
  // over or delete the file, yet the loader can still map it.
  const HANDLE h = CreateFileW(windows::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  ReadFile file(reinterpret_cast<std::intptr_t>(h));
  if (GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
  return file;
}

Failure create_private_folders(const std::string& path) {
  // Every prefix that ends at a separator, then the whole path; a drive
  // ("C:") or a share root fails to be created and is simply passed over.
  for (std::size_t end = path.find_first_of("\\/");; end = path.find_first_of("\\/", end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && !is_separator(prefix.back()) && prefix.back() != ':') {
      const std::wstring wide = windows::widen(prefix);
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
          const DWORD error = GetLastError();
          // A share's server and share names are not folders to create.
          if (end != std::string::npos && (error == ERROR_ACCESS_DENIED || error == ERROR_BAD_NETPATH ||
                                           error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_NAME))
            continue;
          return failure(prefix, error);
        }
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return failure(prefix, ERROR_DIRECTORY);
      }
    }
    if (end == std::string::npos) return std::nullopt;
  }
}

Failure write_file(const std::string& path, std::span<const std::byte> bytes) {
  const HANDLE h =
      CreateFileW(windows::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure(path, GetLastError());
  const std::byte* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) {
      const DWORD error = written == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
      CloseHandle(h);
      return failure(path, error);
    }
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(h)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    return failure(path, error);
  }
  if (!CloseHandle(h)) return failure(path, GetLastError());
  return std::nullopt;
}

Failure replace_file(const std::string& from, const std::string& to) {
  if (!MoveFileExW(windows::widen(from).c_str(), windows::widen(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failure(to, GetLastError());
  return std::nullopt;
}

void remove_file(const std::string& path) noexcept {
  try {
    DeleteFileW(windows::widen(path).c_str());
  } catch (...) {
  }
}

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(windows::widen(join_path(path, "*")).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(windows::narrow(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

bool is_own_regular_file(const std::string& path) noexcept {
  try {
    const std::wstring wide = windows::widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & not_plain) != 0) return false;

    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
      return false;
    bool own = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
      DWORD size = 0;
      if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
        own = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
      CloseHandle(token);
    }
    LocalFree(descriptor);
    return own;
  } catch (...) {
    return false;
  }
}

LoadedLibrary load_library(ReadFile file, const std::string& path) {
  // The verified handle stays open across the load and is closed right after
  // (when `file` goes): once mapped, the image itself keeps the file pinned.
  const HMODULE module = LoadLibraryExW(windows::widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return {nullptr, std::to_string(GetLastError())};
  static_cast<void>(file);
  return {reinterpret_cast<void*>(module), {}};
}

const void* find_symbol(void* library, const char* name) noexcept {
  return reinterpret_cast<const void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void append_to_file(const std::string& path, std::string_view text) noexcept {
  try {
    const HANDLE h = CreateFileW(windows::widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
  } catch (...) {
  }
}

}  // namespace platform
}  // namespace fusko::loader
