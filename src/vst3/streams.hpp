#pragma once
// VST3 byte streams (IBStream) seen as CLAP streams, and the check that a
// stream holds one whole state record in the plug-in's own byte format: a
// 64-bit little-endian byte count followed by that many bytes.
#include <clap/stream.h>
#include <travesty/bstream.h>

#include <cstdint>

namespace fusko::vst3 {

class StreamIn {
public:
  explicit StreamIn(v3_bstream** stream) noexcept;
  const clap_istream_t* clap() const noexcept { return &clap_; }

private:
  clap_istream_t clap_{};
  v3_bstream** stream_;
};

class StreamOut {
public:
  explicit StreamOut(v3_bstream** stream) noexcept;
  const clap_ostream_t* clap() const noexcept { return &clap_; }

private:
  clap_ostream_t clap_{};
  v3_bstream** stream_;
};

// Reads one record (count and bytes) through; false when the stream ends
// early or the count is above max_bytes.
bool skip_state_record(v3_bstream** stream, std::uint64_t max_bytes) noexcept;

}  // namespace fusko::vst3
