#include "vst3/streams.hpp"

#include <algorithm>
#include <limits>

#include "vst3/com.hpp"

namespace fusko::vst3 {

namespace {

std::int64_t read_some(v3_bstream** s, void* buffer, std::uint64_t size) noexcept {
  const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int32_t>::max()));
  std::int32_t got = 0;
  if (v3_cpp_obj(s)->read(s, buffer, n, &got) != V3_OK) return -1;
  return got;
}

bool read_exactly(v3_bstream** s, void* buffer, std::uint64_t size) noexcept {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    const std::int64_t n = read_some(s, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

StreamIn::StreamIn(v3_bstream** stream) noexcept : stream_(stream) {
  clap_.ctx = this;
  clap_.read = [](const clap_istream_t* s, void* buffer, std::uint64_t size) -> std::int64_t {
    return read_some(static_cast<StreamIn*>(s->ctx)->stream_, buffer, size);
  };
}

StreamOut::StreamOut(v3_bstream** stream) noexcept : stream_(stream) {
  clap_.ctx = this;
  clap_.write = [](const clap_ostream_t* s, const void* buffer, std::uint64_t size) -> std::int64_t {
    v3_bstream** out = static_cast<StreamOut*>(s->ctx)->stream_;
    const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int32_t>::max()));
    std::int32_t written = 0;
    // The stream takes a writable pointer but only reads through it.
    if (v3_cpp_obj(out)->write(out, const_cast<void*>(buffer), n, &written) != V3_OK) return -1;
    return written;
  };
}

bool skip_state_record(v3_bstream** stream, std::uint64_t max_bytes) noexcept {
  if (stream == nullptr) return false;
  std::uint8_t prefix[8];
  if (!read_exactly(stream, prefix, sizeof prefix)) return false;
  std::uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size |= std::uint64_t{prefix[i]} << (8 * i);
  if (size > max_bytes) return false;
  std::uint8_t chunk[4096];
  while (size > 0) {
    const std::uint64_t n = std::min<std::uint64_t>(size, sizeof chunk);
    if (!read_exactly(stream, chunk, n)) return false;
    size -= n;
  }
  return true;
}

}  // namespace fusko::vst3
