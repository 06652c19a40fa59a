#pragma once
// The names a Windows module exports and the DLLs it imports, read from the
// file's PE headers (the module is not loaded).
#include <optional>
#include <string>
#include <vector>

namespace fusko::test::windows {

struct PeNames {
  std::vector<std::string> exports;
  std::vector<std::string> imports;  // DLL names as written
};

std::optional<PeNames> read_pe_names(const std::wstring& path);

}  // namespace fusko::test::windows
