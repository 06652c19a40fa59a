#pragma once
// The per-user cache of builds: a build is loaded only from a file whose
// SHA-256 matches the digest the module carries, and it is written there by
// a temporary file and a rename so that no process ever sees half a file.
#include <optional>
#include <string>
#include <string_view>

#include "loader/environment.hpp"
#include "loader/platform.hpp"
#include "loader/variant.hpp"

namespace fusko::loader {

inline constexpr std::string_view copy_mismatch_text = "kópia v cache nesedí so SHA-256";

// The file at `path`, still open, if its SHA-256 is `digest`. A file that
// cannot be opened or read does not verify.
std::optional<platform::ReadFile> verify(const std::string& path, std::string_view digest);

// A verified copy of one build in the cache, open and ready to load, or why
// there is none ("cache: " + reason).
struct CachedCopy {
  std::optional<platform::ReadFile> file;
  std::string path;
  std::string error;
};
CachedCopy cached_copy(const Variant& variant, const Environment& env);

// "<digest>.so" and ".<digest>.so.<pid>.tmp".
std::string cached_file_name(const Variant& variant);
std::string temporary_file_name(const Variant& variant, unsigned long process_id);

}  // namespace fusko::loader
