#include "editor/preset_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "editor/preset_reader.hpp"
#include "editor/preset_writer.hpp"
#include "editor/unicode.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// The C runtime's descriptors on Windows: wide names, binary mode, not
// inherited by child processes; there is no non-blocking open of a file.
#define O_CLOEXEC 0
#define O_NONBLOCK 0
static int open(const wchar_t* path, int flags, int mode = 0) {
  return ::_wopen(path, flags | _O_BINARY | _O_NOINHERIT, mode);
}
static int fsync(int fd) { return ::_commit(fd); }
static int unlink(const wchar_t* path) { return ::_wunlink(path); }
// Replaces an existing file, as rename does on POSIX systems.
static int rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}
#else
static int rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str());
}
#endif

namespace fusko::editor {

namespace {

// Closes on every path out; close errors matter only when writing, where
// close() is called explicitly.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // 0 when closed cleanly, else the errno of the failed close.
  int close() noexcept {
    const int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

private:
  int fd_;
};

// 0 when every byte went out, else the errno of the failed write.
int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// 0 when the text is on disk in the new file, else the errno of the first
// step that failed. A full disk may only show at the flush or the close.
int write_new_file(const std::filesystem::path& path, std::string_view text) noexcept {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return errno;
  if (const int e = write_all(fd.get(), text)) return e;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

}  // namespace

std::string system_error_text(int error_number) { return std::generic_category().message(error_number); }

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".tmp");
}

Outcome<std::string> read_regular_file(const std::filesystem::path& path) {
  using R = Outcome<std::string>;
  // Non-blocking, so that opening a FIFO returns at once; fstat then refuses it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return R::failure(system_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return R::failure(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return R::failure(S_ISDIR(st.st_mode) ? system_error_text(EISDIR) : "not a regular file");
  std::string text;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return R::failure(system_error_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return R::success(std::move(text));
}

Outcome<Preset> read_preset_file(const std::filesystem::path& path) {
  auto text = read_regular_file(path);
  if (!text) return Outcome<Preset>::failure(text.error());
  if (!unicode::is_valid_utf8(text.value())) return Outcome<Preset>::failure("damaged preset: the text is not UTF-8");
  return load_preset_text(text.value());
}

std::optional<std::string> write_preset_file(const std::filesystem::path& path, const Preset& preset) {
  const std::filesystem::path temporary = temporary_path_for(path);
  int error = write_new_file(temporary, preset_file_text(preset));
  if (error == 0 && rename_over(temporary, path) != 0) error = errno;
  if (error == 0) return std::nullopt;
  ::unlink(temporary.c_str());  // may not exist; nothing to report either way
  return "writing the file: " + system_error_text(error);
}

}  // namespace fusko::editor
