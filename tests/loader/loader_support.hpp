#pragma once
// Fixtures of the loader tests: temporary folders, files as bytes, an
// environment and a processor made up by the test, the stand-in builds as
// variants, and child processes with their own environment.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "loader/cpu_level.hpp"
#include "loader/environment.hpp"
#include "loader/variant.hpp"

namespace fusko::test::loader {

using fusko::loader::CpuidRegisters;
using fusko::loader::Variant;

// A fresh folder under the system's temporary folder, removed with all it
// holds (whatever its permissions) when the object goes.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const noexcept { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

std::vector<std::byte> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::byte>& bytes, unsigned mode = 0600);
std::string read_text(const std::string& path);
bool exists(const std::string& path);
// Names in a folder, "." and ".." left out.
std::set<std::string> folder_entries(const std::string& path);

class MapEnvironment final : public fusko::loader::Environment {
public:
  std::optional<std::string> get(const char* name) const override;
  std::map<std::string, std::string> values;
};

// A processor whose CPUID and XCR0 answers the test sets. Leaves beyond the
// reported maximum answer with every bit set, as a real processor may answer
// with another leaf's data; the probe records which leaves were read and
// whether XGETBV was executed without OSXSAVE (it would fault).
class FakeCpu final : public fusko::loader::CpuProbe {
public:
  // Everything of level `level` present and enabled by the operating system.
  static FakeCpu of_level(int level);

  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const noexcept override;
  std::uint64_t xcr0() const noexcept override;

  std::uint32_t max_leaf = 7;
  std::uint32_t max_extended = 0x80000001u;
  CpuidRegisters leaf1, leaf7, extended1;
  std::uint64_t xcr0_value = 0xE7;

  mutable std::set<std::uint32_t> leaves_read;
  mutable bool xgetbv_faulted = false;
};

// A library file and its digest, to be made into variants of any level.
struct Image {
  std::vector<std::byte> bytes;
  std::string digest;
  Variant at_level(int level) const { return {level, digest, bytes}; }
};
Image image_of(std::vector<std::byte> bytes);
Image image_of_file(const std::string& path);
// The stand-in build of level "v<n>" (which reports its name), the library
// without clap_entry, and bytes that are no library at all.
const Image& fake_build(int level);
const Image& build_without_entry();
const Image& not_a_library();

struct ChildResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string output;
};
// A child process whose ZELK_SIMD* variables are exactly `zelk_env` (the
// test machine's own are left out); its standard input stays open until
// release() so that several children can be started together.
class Child {
public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& zelk_env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void release();
  ChildResult wait();

private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
};

}  // namespace fusko::test::loader
