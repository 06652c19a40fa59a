#include "fusko_render/audio_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fusko_render/wav_header.hpp"

namespace fusko::render {

namespace {

// Large enough for any block; reads and writes go through in pieces of this.
constexpr std::size_t chunk_frames = 4096;

std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

std::string lower_extension(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

}  // namespace

clap_host::Result<std::unique_ptr<AudioReader>> AudioReader::open(const std::string& path) {
  using R = clap_host::Result<std::unique_ptr<AudioReader>>;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return R::fail("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return R::fail("cannot read " + path + ": it is a folder");
  if (::access(path.c_str(), R_OK) != 0) return R::fail("cannot read " + path + ": " + std::strerror(errno));
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return R::fail("cannot read " + path + ": " + one_line(sf_strerror(nullptr)));
  if (info.channels < 1 || info.channels > 2) {
    const int channels = info.channels;
    sf_close(file);
    return R::fail(path + " has " + std::to_string(channels) + " channels; only mono and stereo files are taken");
  }
  if (info.samplerate <= 0) {
    sf_close(file);
    return R::fail(path + " has no valid sample rate");
  }
  auto reader = std::unique_ptr<AudioReader>(new AudioReader(path, file, info));
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) reader->promised_frames_ = wav_promised_frames(path);
  return R::ok(std::move(reader));
}

AudioReader::AudioReader(std::string path, SNDFILE* file, const SF_INFO& info)
    : path_(std::move(path)), file_(file), info_(info), interleaved_(chunk_frames * 2) {}

AudioReader::~AudioReader() { sf_close(file_); }

std::size_t AudioReader::read(float* left, float* right, std::size_t max_frames) noexcept {
  std::size_t done = 0;
  const auto channels = static_cast<std::size_t>(info_.channels);
  while (done < max_frames) {
    const std::size_t want = std::min(chunk_frames, max_frames - done);
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(want));
    if (got <= 0) {
      if (sf_error(file_) != SF_ERR_NO_ERROR) failed_ = true;
      break;
    }
    const auto n = static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < n; ++i) {
      left[done + i] = interleaved_[i * channels];
      right[done + i] = interleaved_[i * channels + channels - 1];
    }
    done += n;
    if (n < want) break;
  }
  return done;
}

clap_host::Result<int> choose_output_format(const std::string& out_path, FileFormat format, SampleBits bits,
                                            int input_format) {
  using R = clap_host::Result<int>;
  if (format == FileFormat::from_extension) {
    const std::string ext = lower_extension(out_path);
    if (ext == "wav") format = FileFormat::wav;
    else if (ext == "flac") format = FileFormat::flac;
    else if (ext == "aif" || ext == "aiff") format = FileFormat::aiff;
    else return R::fail("cannot tell the output type from " + out_path + "; name it .wav, .flac or .aiff, or use --format");
  }
  const int container = format == FileFormat::wav ? SF_FORMAT_WAV : format == FileFormat::flac ? SF_FORMAT_FLAC : SF_FORMAT_AIFF;
  if (bits == SampleBits::from_input) {
    switch (input_format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_16: bits = SampleBits::pcm16; break;
      case SF_FORMAT_FLOAT:
      case SF_FORMAT_DOUBLE: bits = format == FileFormat::flac ? SampleBits::pcm24 : SampleBits::float32; break;
      default: bits = SampleBits::pcm24; break;  // 24-bit holds every other input without audible loss
    }
  }
  if (bits == SampleBits::float32 && format == FileFormat::flac)
    return R::fail("FLAC holds 16- or 24-bit samples only; use --bits 16 or 24");
  const int subtype = bits == SampleBits::pcm16 ? SF_FORMAT_PCM_16 : bits == SampleBits::pcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
  return R::ok(container | subtype);
}

clap_host::Result<std::unique_ptr<AudioWriter>> AudioWriter::create(const std::string& path, int sf_format,
                                                                     int sample_rate) {
  using R = clap_host::Result<std::unique_ptr<AudioWriter>>;
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return R::fail("cannot write " + path + ": no file name");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return R::fail("cannot write " + path + ": it is a folder");

  // Same folder, so the final rename stays on one file system and is atomic.
  std::string temp = folder + "/." + base + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return R::fail("cannot write into " + folder + ": " + std::strerror(errno));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);  // mkstemp's 0600 is not what a plain new file gets

  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 2;
  info.format = sf_format;
  if (!sf_format_check(&info)) {
    ::close(fd);
    ::unlink(temp.c_str());
    return R::fail("libsndfile cannot write this sample format into " + path);
  }
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    const std::string why = one_line(sf_strerror(nullptr));
    ::close(fd);
    ::unlink(temp.c_str());
    return R::fail("cannot write " + path + ": " + why);
  }
  // Integer files: overs are clipped, never wrapped round.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return R::ok(std::unique_ptr<AudioWriter>(new AudioWriter(path, temp, fd, file)));
}

AudioWriter::AudioWriter(std::string path, std::string temp_path, int fd, SNDFILE* file)
    : path_(std::move(path)), temp_path_(std::move(temp_path)), fd_(fd), file_(file), interleaved_(chunk_frames * 2) {}

AudioWriter::~AudioWriter() { discard(); }

bool AudioWriter::write(const float* left, const float* right, std::size_t frames) noexcept {
  if (done_) return false;
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t n = std::min(chunk_frames, frames - done);
    for (std::size_t i = 0; i < n; ++i) {
      interleaved_[2 * i] = left[done + i];
      interleaved_[2 * i + 1] = right[done + i];
    }
    if (sf_writef_float(file_, interleaved_.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      error_ = "cannot write " + path_ + ": " + one_line(sf_strerror(file_));
      return false;
    }
    done += n;
  }
  return true;
}

bool AudioWriter::close_file() {
  bool ok = true;
  if (file_ != nullptr) {
    // sf_close writes the final header, so it comes before the sync.
    if (sf_close(file_) != 0 && error_.empty()) {
      error_ = "cannot finish " + path_ + ": " + one_line(sf_strerror(nullptr));
      ok = false;
    }
    file_ = nullptr;
  }
  if (fd_ >= 0) {
    if (ok && ::fsync(fd_) != 0) {
      error_ = "cannot finish " + path_ + ": " + std::strerror(errno);
      ok = false;
    }
    ::close(fd_);
    fd_ = -1;
  }
  return ok;
}

bool AudioWriter::commit() {
  if (done_) return false;
  if (!close_file()) {
    discard();
    return false;
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    discard();
    return false;
  }
  done_ = true;
  return true;
}

void AudioWriter::discard() noexcept {
  if (done_) return;
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temp_path_.c_str());
  done_ = true;
}

}  // namespace fusko::render
