#include "editor/panel/web_link.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include <filesystem>

namespace fusko::editor {

// The shell opens the address with the user's browser; it is handed over as
// a whole string and never parsed as a command line.
bool open_web_address(const std::string& address) noexcept {
  try {
    const std::wstring wide = std::filesystem::path(std::u8string(address.begin(), address.end())).wstring();
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
  } catch (...) {
    return false;
  }
}

// Nothing to collect: the shell does not leave child processes to us.
void reap_web_openers() noexcept {}

}  // namespace fusko::editor
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

extern char** environ;

namespace fusko::editor {

namespace {

// Openers still running; editors of several instances share the module.
std::mutex openers_mutex;
std::vector<pid_t> openers;

}  // namespace

bool open_web_address(const std::string& address) noexcept {
  try {
    reap_web_openers();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return false;
    }
    // The host's descriptors (audio devices, its X connection) stay with the
    // host, and the child starts without the host's blocked or ignored signals.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = "xdg-open";
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    const std::lock_guard lock(openers_mutex);
    openers.push_back(pid);
    return true;
  } catch (...) {
    return false;
  }
}

void reap_web_openers() noexcept {
  const std::lock_guard lock(openers_mutex);
  std::erase_if(openers, [](pid_t pid) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    // Done, or already collected by the host's own SIGCHLD handling.
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

}  // namespace fusko::editor
#endif

namespace fusko::editor {

std::string_view address_without_scheme(std::string_view url) noexcept {
  const std::size_t at = url.find("://");
  return at == std::string_view::npos ? url : url.substr(at + 3);
}

std::string secure_address(std::string_view url) { return "https://" + std::string(address_without_scheme(url)); }

}  // namespace fusko::editor
