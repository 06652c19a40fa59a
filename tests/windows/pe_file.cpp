#include "pe_file.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fusko::test::windows {

namespace {

struct Image {
  std::vector<std::uint8_t> b;
  struct Section {
    std::uint32_t rva, size, offset;
  };
  std::vector<Section> sections;

  bool has(std::size_t at, std::size_t n) const { return at <= b.size() && n <= b.size() - at; }
  std::uint32_t u16(std::size_t at) const { return has(at, 2) ? static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)) : 0; }
  std::uint32_t u32(std::size_t at) const { return u16(at) | (u16(at + 2) << 16); }
  // The file offset of a relative virtual address, or 0.
  std::size_t offset(std::uint32_t rva) const {
    for (const Section& s : sections)
      if (rva >= s.rva && rva < s.rva + s.size) return static_cast<std::size_t>(rva - s.rva) + s.offset;
    return 0;
  }
  std::string text(std::uint32_t rva) const {
    const std::size_t at = offset(rva);
    if (at == 0) return {};
    std::string out;
    for (std::size_t i = at; i < b.size() && b[i] != 0; ++i) out += static_cast<char>(b[i]);
    return out;
  }
};

}  // namespace

std::optional<PeNames> read_pe_names(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  Image im;
  im.b.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!im.has(0, 0x40) || im.b[0] != 'M' || im.b[1] != 'Z') return std::nullopt;
  const std::size_t pe = im.u32(0x3C);
  if (!im.has(pe, 24) || std::memcmp(im.b.data() + pe, "PE\0\0", 4) != 0) return std::nullopt;
  const std::size_t sections = im.u16(pe + 6);
  const std::size_t optional_size = im.u16(pe + 20);
  const std::size_t opt = pe + 24;
  if (im.u16(opt) != 0x20B) return std::nullopt;  // PE32+ (x86-64) only
  const std::size_t directories = opt + 112;
  for (std::size_t i = 0; i < sections; ++i) {
    const std::size_t s = opt + optional_size + i * 40;
    if (!im.has(s, 40)) return std::nullopt;
    im.sections.push_back({im.u32(s + 12), std::max(im.u32(s + 8), im.u32(s + 16)), im.u32(s + 20)});
  }
  PeNames out;
  if (const std::uint32_t rva = im.u32(directories); rva != 0) {
    const std::size_t e = im.offset(rva);
    const std::uint32_t names = im.u32(e + 24);
    const std::size_t table = im.offset(im.u32(e + 32));
    for (std::uint32_t i = 0; i < names && table != 0; ++i) out.exports.push_back(im.text(im.u32(table + 4 * i)));
  }
  if (const std::uint32_t rva = im.u32(directories + 8); rva != 0) {
    for (std::size_t d = im.offset(rva); d != 0 && im.has(d, 20) && im.u32(d + 12) != 0; d += 20)
      out.imports.push_back(im.text(im.u32(d + 12)));
  }
  return out;
}

}  // namespace fusko::test::windows
