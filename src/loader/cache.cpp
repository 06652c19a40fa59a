#include "loader/cache.hpp"

#include <array>
#include <cstddef>

#include "loader/sha256.hpp"

namespace fusko::loader {

std::optional<platform::ReadFile> verify(const std::string& path, std::string_view digest) {
  std::optional<platform::ReadFile> file = platform::open_for_verify(path);
  if (!file) return std::nullopt;
  Sha256 hash;
  std::array<std::byte, 1 << 16> buffer;
  for (;;) {
    const std::optional<std::size_t> n = file->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    hash.update(std::span(buffer.data(), *n));
  }
  if (view(digest_text(hash.finish())) != digest) return std::nullopt;
  return file;
}

namespace {

bool is_digest_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "<64 lower-case hex><library suffix>": the name of a cached build.
bool is_cached_build_name(std::string_view name) {
  const std::string_view suffix = platform::library_suffix;
  if (name.size() != 64 + suffix.size() || name.substr(64) != suffix) return false;
  return is_digest_text(name.substr(0, 64));
}

}  // namespace

void remove_stale_copies(const std::string& folder, std::span<const Variant> embedded) {
  for (const std::string& name : platform::folder_entries(folder)) {
    if (!is_cached_build_name(name)) continue;
    bool named = false;
    for (const Variant& v : embedded) named = named || name.substr(0, 64) == v.digest;
    if (named) continue;
    const std::string path = platform::join_path(folder, name);
    if (platform::is_own_regular_file(path)) platform::remove_file(path);
  }
}

std::string cached_file_name(const Variant& variant) {
  return std::string(variant.digest) + std::string(platform::library_suffix);
}

std::string temporary_file_name(const Variant& variant, unsigned long process_id) {
  return "." + cached_file_name(variant) + "." + std::to_string(process_id) + ".tmp";
}

CachedCopy cached_copy(const Variant& variant, std::span<const Variant> embedded, const Environment& env) {
  const platform::CacheFolder folder = platform::cache_folder(env);
  if (folder.path.empty()) return {std::nullopt, {}, "cache: " + folder.error};
  CachedCopy out{std::nullopt, platform::join_path(folder.path, cached_file_name(variant)), {}};

  out.file = verify(out.path, variant.digest);
  if (out.file) return out;

  if (platform::Failure f = platform::create_private_folders(folder.path)) {
    out.error = "cache: " + *f;
    return out;
  }
  const std::string temporary = platform::join_path(folder.path, temporary_file_name(variant, platform::process_id()));
  platform::Failure written = platform::write_file(temporary, variant.image);
  if (!written) written = platform::replace_file(temporary, out.path);
  if (written) platform::remove_file(temporary);

  // Only the file now under the final name counts: another process may have
  // put a good copy there while this one failed.
  out.file = verify(out.path, variant.digest);
  if (!out.file) {
    out.error = "cache: " + (written ? *written : std::string(copy_mismatch_text));
    return out;
  }
  // Each version and level leaves a copy of several megabytes; the ones this
  // module will never load again go when it writes its own.
  if (!written) remove_stale_copies(folder.path, embedded);
  return out;
}

}  // namespace fusko::loader
