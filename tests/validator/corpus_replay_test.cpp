// Every checked-in fuzz input, replayed through its fuzz target's own checks
// in the ordinary build: the seeds, and any input that once broke a parser,
// keep passing without clang or libFuzzer. A failed check stops the program
// right after the file's name is printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The fuzz targets' entry points, renamed for this program.
extern "C" int fuzz_saved_state(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_clap_state(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_preset_file(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_simd_level(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_wav_reader(const std::uint8_t* data, std::size_t size);

namespace fusko::test::validator {
namespace {

struct Target {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

TEST(ValidatorCorpus, EveryCheckedInFuzzInputPassesItsTargetsChecks) {
  const Target targets[] = {{"saved_state", fuzz_saved_state}, {"clap_state", fuzz_clap_state},
                            {"preset_file", fuzz_preset_file}, {"simd_level", fuzz_simd_level},
                            {"wav_reader", fuzz_wav_reader}};
  for (const Target& t : targets) {
    const std::filesystem::path folder = std::filesystem::path(FUSKO_FUZZ_CORPUS) / t.name;
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "replaying %s\n", e.path().c_str());
      EXPECT_EQ(t.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
      ++files;
    }
    EXPECT_GT(files, 0u) << "seeds for " << t.name;
  }
}

}  // namespace
}  // namespace fusko::test::validator
