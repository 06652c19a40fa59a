#pragma once
// Audio files through libsndfile: a stereo reader (mono is duplicated, more
// channels are refused) and a writer that fills a temporary file beside the
// target and renames it over the target only when complete.
#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap_host/result.hpp"
#include "fusko_render/options.hpp"

namespace fusko::render {

class AudioReader {
public:
  static clap_host::Result<std::unique_ptr<AudioReader>> open(const std::string& path);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  const std::string& path() const noexcept { return path_; }
  int sample_rate() const noexcept { return info_.samplerate; }
  int channels() const noexcept { return info_.channels; }
  std::int64_t frames() const noexcept { return info_.frames; }
  int format() const noexcept { return info_.format; }

  // Up to max_frames frames as two planes; fewer at the end of the file.
  // Returns the frames read.
  std::size_t read(float* left, float* right, std::size_t max_frames) noexcept;
  bool failed() const noexcept { return failed_; }  // a read error, not the end
  // What a WAV file's header promises, which may be more than the file holds.
  std::optional<std::int64_t> promised_frames() const noexcept { return promised_frames_; }

private:
  AudioReader(std::string path, SNDFILE* file, const SF_INFO& info);
  std::string path_;
  SNDFILE* file_;
  SF_INFO info_;
  std::vector<float> interleaved_;
  std::optional<std::int64_t> promised_frames_;
  bool failed_ = false;
};

// The libsndfile format for OUT: container from --format or OUT's extension,
// samples from --bits or like the input where the container holds them.
clap_host::Result<int> choose_output_format(const std::string& out_path, FileFormat format, SampleBits bits,
                                            int input_format);

class AudioWriter {
public:
  static clap_host::Result<std::unique_ptr<AudioWriter>> create(const std::string& path, int sf_format,
                                                                int sample_rate);
  ~AudioWriter();  // discards unless committed
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  bool write(const float* left, const float* right, std::size_t frames) noexcept;
  // Closes, syncs and renames the temporary file over the target.
  bool commit();
  // Closes and removes the temporary file; the target stays as it was.
  void discard() noexcept;
  const std::string& error() const noexcept { return error_; }
  const std::string& temporary_path() const noexcept { return temp_path_; }

private:
  AudioWriter(std::string path, std::string temp_path, int fd, SNDFILE* file);
  bool close_file();

  std::string path_;
  std::string temp_path_;
  int fd_;
  SNDFILE* file_;
  std::vector<float> interleaved_;
  std::string error_;
  bool done_ = false;
};

}  // namespace fusko::render
