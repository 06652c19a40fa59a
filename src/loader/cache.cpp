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

std::string cached_file_name(const Variant& variant) {
  return std::string(variant.digest) + std::string(platform::library_suffix);
}

std::string temporary_file_name(const Variant& variant, unsigned long process_id) {
  return "." + cached_file_name(variant) + "." + std::to_string(process_id) + ".tmp";
}

CachedCopy cached_copy(const Variant& variant, const Environment& env) {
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
  if (!out.file) out.error = "cache: " + (written ? *written : std::string(copy_mismatch_text));
  return out;
}

}  // namespace fusko::loader
