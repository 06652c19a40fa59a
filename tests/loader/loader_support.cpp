#include "loader_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "loader/sha256.hpp"
#include "util/require.hpp"

extern char** environ;

namespace fusko::test::loader {
namespace {

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    for (const std::string& name : folder_entries(path)) remove_tree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fusko-loader-XXXXXX";
  FUSKO_REQUIRE(mkdtemp(pattern.data()) != nullptr, "a temporary folder must be made");
  path_ = pattern;
}

TempFolder::~TempFolder() { remove_tree(path_); }

std::vector<std::byte> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(chars.size());
  if (!chars.empty()) std::memcpy(out.data(), chars.data(), chars.size());
  return out;
}

void write_bytes(const std::string& path, const std::vector<std::byte>& bytes, unsigned mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  FUSKO_REQUIRE(out.good(), "a test file must be written");
  chmod(path.c_str(), mode);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::set<std::string> folder_entries(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  closedir(dir);
  return names;
}

std::optional<std::string> MapEnvironment::get(const char* name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

FakeCpu FakeCpu::of_level(int level) {
  FakeCpu cpu;
  if (level >= 2) cpu.leaf1.ecx |= (1u << 9) | (1u << 19) | (1u << 20) | (1u << 23);
  cpu.leaf1.ecx |= (1u << 26) | (1u << 27);  // XSAVE, OSXSAVE
  if (level >= 3) {
    cpu.leaf1.ecx |= (1u << 12) | (1u << 22) | (1u << 28) | (1u << 29);  // FMA, MOVBE, AVX, F16C
    cpu.leaf7.ebx |= (1u << 3) | (1u << 5) | (1u << 8);                  // BMI1, AVX2, BMI2
    cpu.extended1.ecx |= 1u << 5;                                        // LZCNT
  }
  if (level >= 4) cpu.leaf7.ebx |= (1u << 16) | (1u << 17) | (1u << 28) | (1u << 30) | (1u << 31);
  return cpu;
}

CpuidRegisters FakeCpu::cpuid(std::uint32_t leaf, std::uint32_t) const noexcept {
  leaves_read.insert(leaf);
  if (leaf == 0) return {max_leaf, 0, 0, 0};
  if (leaf == 0x80000000u) return {max_extended, 0, 0, 0};
  const bool beyond = leaf < 0x80000000u ? leaf > max_leaf : leaf > max_extended;
  if (beyond) return {~0u, ~0u, ~0u, ~0u};
  if (leaf == 1) return leaf1;
  if (leaf == 7) return leaf7;
  if (leaf == 0x80000001u) return extended1;
  return {};
}

std::uint64_t FakeCpu::xcr0() const noexcept {
  if (((leaf1.ecx >> 27) & 1u) == 0) {
    xgetbv_faulted = true;
    return ~std::uint64_t{0};
  }
  return xcr0_value;
}

Image image_of(std::vector<std::byte> bytes) {
  Image image{std::move(bytes), {}};
  image.digest = std::string(fusko::loader::view(fusko::loader::digest_text(fusko::loader::sha256(image.bytes))));
  return image;
}

Image image_of_file(const std::string& path) {
  std::vector<std::byte> bytes = read_bytes(path);
  FUSKO_REQUIRE(!bytes.empty(), "a built test library must be readable");
  return image_of(std::move(bytes));
}

const Image& fake_build(int level) {
  static const Image images[] = {image_of_file(FAKE_BUILD_V1), image_of_file(FAKE_BUILD_V2),
                                 image_of_file(FAKE_BUILD_V3), image_of_file(FAKE_BUILD_V4)};
  FUSKO_REQUIRE(level >= 1 && level <= 4, "stand-in builds exist for levels 1 to 4");
  return images[level - 1];
}

const Image& build_without_entry() {
  static const Image image = image_of_file(FAKE_BUILD_NO_ENTRY);
  return image;
}

const Image& not_a_library() {
  static const Image image = [] {
    std::vector<std::byte> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 7 + 3);
    return image_of(std::move(bytes));
  }();
  return image;
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& zelk_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ZELK_SIMD", 9) != 0) env.emplace_back(*e);
  for (const auto& [name, value] : zelk_env) env.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int in[2], out[2];
  FUSKO_REQUIRE(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0, "pipes for a child process");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  FUSKO_REQUIRE(rc == 0, "a child process must start");
}

Child::~Child() {
  if (pid_ > 0) wait();
}

void Child::release() {
  if (stdin_fd_ < 0) return;
  // A child that does not wait for the byte may have exited already; writing
  // to its closed pipe must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  const char byte = 'g';
  const ssize_t ignored = write(stdin_fd_, &byte, 1);
  static_cast<void>(ignored);
  close(stdin_fd_);
  stdin_fd_ = -1;
}

ChildResult Child::wait() {
  release();
  ChildResult result;
  char buffer[4096];
  for (ssize_t n; (n = read(stdout_fd_, buffer, sizeof buffer)) > 0;)
    result.output.append(buffer, static_cast<std::size_t>(n));
  close(stdout_fd_);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace fusko::test::loader
