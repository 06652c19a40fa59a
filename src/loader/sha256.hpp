#pragma once
// SHA-256 (FIPS 180-4), our own so that the outer module needs nothing beyond
// the C++ runtime. The build uses the same code to compute the digests it
// embeds, so the loader and the build can never disagree about them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fusko::loader {

class Sha256 {
public:
  using Digest = std::array<std::uint8_t, 32>;
  // The processor's SHA instructions where it has them (the loader digests
  // megabytes on every scan), else the portable code; both give the same digest.
  enum class Engine : std::uint8_t { best, portable, hardware };

  explicit Sha256(Engine engine = Engine::best) noexcept;
  // Whether this processor has the SHA instructions (with SSSE3 and SSE4.1).
  [[nodiscard]] static bool hardware_available() noexcept;
  void update(std::span<const std::byte> data) noexcept;
  void update(std::string_view text) noexcept { update(std::as_bytes(std::span(text.data(), text.size()))); }
  // Pads the message, returns its digest and starts over with an empty message.
  Digest finish() noexcept;

private:
  void compress(const std::uint8_t* blocks, std::size_t count) noexcept;
  void reset() noexcept;

  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;            // bytes waiting in block_
  std::uint64_t length_bytes_ = 0;  // message length so far
  bool hardware_ = false;
};

// 64 lower-case hexadecimal characters.
using DigestText = std::array<char, 64>;
DigestText digest_text(const Sha256::Digest& digest) noexcept;
std::string_view view(const DigestText& text) noexcept;

Sha256::Digest sha256(std::span<const std::byte> data) noexcept;

}  // namespace fusko::loader
