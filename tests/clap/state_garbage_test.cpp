// Random bytes where a host's saved state should be, the way the CLAP
// validator tries it (ten streams of 1 MiB) and in short streams whose count
// prefix matches their length, so that the bytes reach the JSON reader: every
// one is refused, changes no value and asks nothing of the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "clap_fixture.hpp"

namespace fusko::test::clap {
namespace {

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFFu);
  return out;
}

std::string count_prefix(std::uint64_t n) {
  std::string p(8, '\0');
  for (int i = 0; i < 8; ++i) p[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFFu);
  return p;
}

TEST(ClapStateGarbage, RandomStreamsAreRefusedAndChangeNothing) {
  struct Case {
    const char* fact;
    int streams;
    std::size_t max_length;
    bool counted;  // a count prefix that matches the random text's length
  };
  const Case cases[] = {
      {"1 MiB of random bytes, as the validator sends", 10, std::size_t{1} << 20, false},
      {"short random streams", 20000, 64, false},
      {"short random texts behind a count that matches them", 20000, 64, true},
  };
  FakeHost host;
  PluginInstance inst(host);
  inst.flush_set("mix", 0.3);
  inst.flush_set("caps", 2.0);
  const std::vector<double> before = inst.all_values();
  // A fixed seed: a failure names a stream that the next run makes again.
  std::mt19937_64 rng(20270102);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    host.clear_records();
    for (int i = 0; i < c.streams; ++i) {
      const std::size_t n = c.max_length > 64 ? c.max_length : static_cast<std::size_t>(rng() % c.max_length);
      const std::string text = random_bytes(rng, n);
      ASSERT_FALSE(inst.load_state(c.counted ? count_prefix(n) + text : text)) << "stream " << i << ", " << n << " bytes";
    }
    EXPECT_EQ(inst.all_values(), before);
    EXPECT_EQ(host.rescans(), 0);
    EXPECT_EQ(host.restart_requests(), 0);
  }
}

}  // namespace
}  // namespace fusko::test::clap
