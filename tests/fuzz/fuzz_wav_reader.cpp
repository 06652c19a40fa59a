// fusko-render's input path on arbitrary file contents: the reader opens the
// bytes as a file, takes only mono or stereo, and reads every frame in the
// render's block sizes without reading or writing out of bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fusko_render/audio_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fusko::render;
  const int fd = memfd_create("fuzz-input", 0);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto opened = AudioReader::open(path);
  if (opened) {
    AudioReader& reader = **opened;
    if (reader.channels() < 1 || reader.channels() > 2 || reader.sample_rate() <= 0) __builtin_trap();
    std::vector<float> l(517), r(517);
    // A bounded read: a header may claim billions of frames over a few bytes.
    for (int calls = 0; calls < 4096; ++calls) {
      const std::size_t got = reader.read(l.data(), r.data(), l.size());
      if (got > l.size()) __builtin_trap();
      if (got == 0) break;
    }
  }
  close(fd);
  return 0;
}
