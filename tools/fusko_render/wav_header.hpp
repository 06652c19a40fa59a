#pragma once
// What a WAV file's own header says about its length. libsndfile quietly
// trims a data chunk that runs past the end of the file to what is there, so
// a cut-off recording would render short without a word; this reads the
// promise itself.
#include <cstdint>
#include <optional>
#include <string>

namespace fusko::render {

// Frames the "data" chunk's size promises (size / block align) in a RIFF WAVE
// file; nullopt when the file is no such file, or an RF64/64-bit size stands in.
std::optional<std::int64_t> wav_promised_frames(const std::string& path);

}  // namespace fusko::render
