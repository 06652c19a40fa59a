#include "fusko_render/wav_header.hpp"

#include <array>
#include <cstdio>
#include <memory>

namespace fusko::render {
namespace {

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A recording's chunks before "data" are few; a file that never gets there is
// no recording of ours to judge.
constexpr int max_chunks = 256;

}  // namespace

std::optional<std::int64_t> wav_promised_frames(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::array<unsigned char, 12> riff{};
  if (std::fread(riff.data(), 1, riff.size(), file.get()) != riff.size()) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(riff.data()), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<const char*>(riff.data()) + 8, 4) != "WAVE")
    return std::nullopt;
  std::uint32_t block_align = 0;
  for (int i = 0; i < max_chunks; ++i) {
    std::array<unsigned char, 8> head{};
    if (std::fread(head.data(), 1, head.size(), file.get()) != head.size()) return std::nullopt;
    const std::string_view id(reinterpret_cast<const char*>(head.data()), 4);
    const std::uint32_t size = le32(head.data() + 4);
    if (id == "data") {
      if (block_align == 0 || size == 0xFFFFFFFFu) return std::nullopt;
      return static_cast<std::int64_t>(size / block_align);
    }
    long skip = static_cast<long>(size) + static_cast<long>(size & 1u);  // chunks are padded to even sizes
    if (id == "fmt " && size >= 16) {
      std::array<unsigned char, 16> fmt{};
      if (std::fread(fmt.data(), 1, fmt.size(), file.get()) != fmt.size()) return std::nullopt;
      block_align = std::uint32_t{fmt[12]} | std::uint32_t{fmt[13]} << 8;
      skip -= 16;
    }
    if (std::fseek(file.get(), skip, SEEK_CUR) != 0) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace fusko::render
