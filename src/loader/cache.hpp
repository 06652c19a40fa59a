#pragma once
// The per-user cache of builds: a build is loaded only from a file whose
// SHA-256 matches the digest the module carries, and it is written there by
// a temporary file and a rename so that no process ever sees half a file.
#include <optional>
#include <span>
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
// Writing a copy also removes the copies that no build in `embedded` names
// (the builds of the running module, `variant` among them).
CachedCopy cached_copy(const Variant& variant, std::span<const Variant> embedded, const Environment& env);

// Removes from `folder` what looks like a cached build of some version (a
// digest name with the library suffix, a regular file of this user's) unless
// a build in `embedded` has that digest; nothing else in the folder is touched.
void remove_stale_copies(const std::string& folder, std::span<const Variant> embedded);

// "<digest>.so" and ".<digest>.so.<pid>.tmp".
std::string cached_file_name(const Variant& variant);
std::string temporary_file_name(const Variant& variant, unsigned long process_id);

}  // namespace fusko::loader
